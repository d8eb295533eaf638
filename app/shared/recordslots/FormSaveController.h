#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace norvash {

// The handle through which the host of a form or pane (a dialog whose footer
// holds the save button) shows and drives that button: the form binds its
// save action and the two flags, the host listens to `changed` and calls
// `save`. The one who creates it also deletes it.
class FormSaveController : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FormSaveController)
public:
    using SaveCallback = std::function<QCoro::Task<>()>;

    explicit FormSaveController(QObject *parent = nullptr);

    // Keeps the callback; notifies only when a flag changes.
    void bind(SaveCallback save, bool canSave, bool saving);
    // Runs the bound callback to its end; without one it does nothing.
    QCoro::Task<> save();

    bool canSave() const { return m_canSave; }
    bool saving() const { return m_saving; }
    bool hasSaveCallback() const { return bool(m_save); }

Q_SIGNALS:
    void changed();

private:
    SaveCallback m_save;
    bool m_canSave = false;
    bool m_saving = false;
};

} // namespace norvash
