#pragma once

#include "api/RecordSettingsDto.h"
#include "api/RecordSlotDtos.h"
#include "core/Async.h"

#include <QIcon>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QPushButton;
class QWidget;

// Pieces the record-slot screens share: the class's settings and catalogue,
// and the parts of their dialogs.
namespace norvash {

class ApiClient;
class FormSaveController;
class ModalOverlay;

struct RecordSlotClassSetup {
    RecordSettingsDto settings;
    RecordSlotCatalogDto catalog;
};

// The class's record settings and slot catalogue, both requested before
// either answer is awaited; the first failure once both have answered.
QCoro::Task<RecordSlotClassSetup> fetchRecordSettingsAndCatalog(ApiClient &client, QString classId);

// A kit button of the given kind ("filled", "outlined", "text") named `name`
// for tests, with room for an 18-pixel icon.
QPushButton *recordSlotButton(const QString &label, const QString &name, const QString &kind);

// The sliders icon of the "반 설정" buttons.
QIcon recordSlotSettingsIcon();

// A dialog's primary button that follows the form's controller: enabled only
// while the form can save and no save runs, reading `busyLabel` meanwhile;
// named `name` for tests.
QWidget *recordSlotControllerButton(FormSaveController &controller, const QString &label, const QString &busyLabel,
                                    const QString &name);

// The newest of a screen's loads. Each start supersedes the loads before it:
// only the newest one's result or failure is kept, and nothing once the
// screen that holds this as a member is gone.
template <typename Load>
class RecordSlotLatestLoad {
public:
    // Starts `load()` and, once it ends while it is still the newest, keeps
    // what it came to and calls `shown`.
    template <typename Loading, typename Shown>
    void start(Loading load, Shown shown, const QString &what)
    {
        const int serial = ++m_state->serial;
        m_state->loading = true;
        launchDetached(_finish(m_state, serial, load(), std::move(shown)), what);
    }

    bool isLoading() const { return m_state->loading; }
    // The newest finished load; null before the first one or after a failure.
    const std::shared_ptr<const Load> &result() const { return m_state->result; }
    // Why the newest finished load failed; null after a success.
    const std::exception_ptr &error() const { return m_state->error; }

private:
    struct State {
        int serial = 0;
        bool loading = false;
        std::shared_ptr<const Load> result;
        std::exception_ptr error;
    };

    template <typename Shown>
    static QCoro::Task<> _finish(std::weak_ptr<State> weak, int serial, QCoro::Task<Load> loading, Shown shown)
    {
        std::optional<Load> load;
        std::exception_ptr failure;
        try {
            load = co_await std::move(loading);
        } catch (...) {
            failure = std::current_exception();
        }
        // An older answer is dropped.
        const std::shared_ptr<State> state = weak.lock();
        if (!state || serial != state->serial)
            co_return;
        state->loading = false;
        if (failure) {
            state->result.reset();
            state->error = failure;
        } else {
            state->result = std::make_shared<const Load>(std::move(*load));
            state->error = nullptr;
        }
        shown();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The spinner a record-slot screen shows while it loads, named `name`, with
// `margin` above and below.
QWidget *recordSlotLoadingView(const QString &name, int margin);

// A failed load's message with "다시 불러오기" under it; `prefix` names the
// box ("-failed"), the message ("-error") and the button ("-retry").
QWidget *recordSlotFailedView(const QString &prefix, const QString &message, int margin, std::function<void()> retry);

// The class's record settings as the set-up form the screens show while the
// catalogue needs it: with its title and its own save button, scrolling.
QWidget *recordSettingsSetupForm(ApiClient &client, const QString &classId, const RecordSettingsDto &settings,
                                 std::function<void()> onSaved);

// The height a dialog body gets in the window of `context`: the window's
// height less the dialog's frame, no lower than 420 and no higher than `highest`.
int recordSlotDialogHeight(const QWidget *context, int highest);

// A dialog around a form that saves through its controller, with "취소" and
// the save button (`saveName` for tests); true once the form saved (its body
// pops the dialog with true).
QCoro::Task<bool> showRecordSlotFormDialog(QWidget *context, QString title, std::optional<QString> subtitle,
                                           FormSaveController &controller,
                                           std::function<QWidget *(ModalOverlay &dialog)> body, QString saveLabel,
                                           QString saveName);

// "반 설정": the class's record settings in a dialog over `context`; true once
// they were saved.
QCoro::Task<bool> showRecordSettingsDialog(QWidget *context, QPointer<ApiClient> client, QString classId,
                                           RecordSettingsDto settings, QString saveName);

} // namespace norvash
