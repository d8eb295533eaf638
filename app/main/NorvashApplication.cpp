#include "main/NorvashApplication.h"

#include "api/ErrorReporter.h"
#include "main/QtTranslations.h"
#include "platform/OpenFileDialog.h"
#include "ui/AppTheme.h"
#include "ui/FileOpenDialog.h"
#include "ui/FileSaveDialog.h"
#include "ui/FontFallback.h"
#include "ui/PrintPdf.h"

#include <QFont>
#include <QThread>

namespace norvash {

NorvashApplication::NorvashApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

NorvashApplication::~NorvashApplication() = default;

bool NorvashApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Worker threads with event loops pass through here too; the
        // reporter belongs to this object's (the UI) thread.
        const std::exception_ptr error = std::current_exception();
        if (QThread::currentThread() == thread()) {
            ErrorReporter::instance().recordUncaught(error, QString());
        } else {
            QMetaObject::invokeMethod(this, [error] { ErrorReporter::instance().recordUncaught(error, QString()); },
                                      Qt::QueuedConnection);
        }
        return false;
    }
}

void installProgramServices()
{
    installQtKoreanTranslations();
    registerAppFonts();
    QFont font;
    font.setFamilies({QStringLiteral("Pretendard"), emojiFallbackFamily()});
    QApplication::setFont(font);
    // Every export asks where to save through this dialog.
    static FileSaveDialog saveDialog;
    SaveDialog::setCurrent(&saveDialog);
    // Every import chooses its files through this one.
    static FileOpenDialog openDialog;
    OpenFileDialog::setCurrent(&openDialog);
    // And every print or preview through the system print dialog.
    static DialogPrintService printService;
    PrintService::setCurrent(&printService);
}

} // namespace norvash
