#pragma once

#include <QApplication>

namespace norvash {

// The program's application object. An exception that escapes an event
// handler would otherwise unwind through Qt's event loop (undefined
// behaviour); here it is caught, given to the error reporter as uncaught,
// and the event counts as not handled.
class NorvashApplication final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NorvashApplication)

public:
    NorvashApplication(int &argc, char **argv);
    ~NorvashApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;
};

// What every window of the program relies on, installed once per process
// after the application object: Qt's Korean texts, the program's fonts, and
// the save, open and print dialogs.
void installProgramServices();

} // namespace norvash
