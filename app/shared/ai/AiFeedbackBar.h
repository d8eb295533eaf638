#pragma once

#include "shared/session/SharedSession.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace norvash {

class DsDialogAction;
class DsTextField;
class ElidedText;
class SessionCoordinator;

// The kind of AI result a teacher rates.
enum class AiFeedbackTarget { recordSummary, counselDraft, import, output };

// "record_summary", "counsel_draft", "import", "output".
QString aiFeedbackTargetWireName(AiFeedbackTarget target);

namespace aifeedback {

// What the reason form answers: the reason codes in the order chosen and the
// trimmed comment, none when blank.
struct _Why {
    QStringList reasons;
    std::optional<QString> comment;
    bool operator==(const _Why &) const = default;
};

struct _Reason {
    QString code;
    QString label;
};
// The reasons in display order.
const QList<_Reason> &_reasons();

// "<wire name>:<target id>".
QString _ratingKey(AiFeedbackTarget target, const QString &targetId);
// The last rating given in this process for each rating key (1 or -1); never
// stored, so a restart shows every prompt again.
QHash<QString, int> &_given();

// The content of the reason form; `onDone` receives the answer, or none for
// "건너뛰기".
class _WhyForm final : public QWidget {
    Q_OBJECT
public:
    explicit _WhyForm(std::function<void(std::optional<_Why>)> onDone, QWidget *parent = nullptr);

    const QStringList &chosen() const { return m_chosen; }
    bool canSend() const;
    void toggle(const QString &code);

private:
    void _refresh();
    std::function<void(std::optional<_Why>)> m_onDone;
    QStringList m_chosen;
    DsTextField *m_comment = nullptr;
    DsDialogAction *m_send = nullptr;
    QHash<QString, QWidget *> m_chips;
    QWidget *m_chipRow = nullptr;
};

// Opens the reason form: a large dialog when the window is at least 720
// wide, else a bottom sheet.
QCoro::Task<std::optional<_Why>> _askWhy(QWidget *context);

} // namespace aifeedback

// A thumb up and a thumb down under an AI result. Shows nothing without a
// signed-in session or a target id. A rating is sent at once; after a thumb
// down the teacher may say what was wrong, which is sent a second time.
// Failures are only logged.
class AiFeedbackBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogMinWidth = 720;

    AiFeedbackBar(AiFeedbackTarget target, QString targetId, QString prompt, QWidget *parent = nullptr);
    ~AiFeedbackBar() override;

    // Whether the bar is shown (signed in, with a target id).
    bool isActive() const { return m_active; }
    // The rating recorded for this bar's target, if any.
    std::optional<int> rating() const;
    // The prompt, or the thanks once rated.
    QString shownText() const;
    QToolButton *upButton() const { return m_up; }
    QToolButton *downButton() const { return m_down; }

    // What a tap on a thumb does (1 up, -1 down).
    void rate(int rating);

protected:
    bool event(QEvent *event) override;

private:
    static QCoro::Task<> _rate(QPointer<AiFeedbackBar> self, QPointer<SessionCoordinator> coordinator,
                               QString targetKind, QString targetId, int rating);
    static QCoro::Task<> _send(QPointer<SessionCoordinator> coordinator, QString targetKind, QString targetId,
                               int rating, QStringList reasons, std::optional<QString> comment);
    void _findSession();
    void _update();

    AiFeedbackTarget m_target;
    QString m_targetId;
    QString m_prompt;
    SharedSessionFollower m_session;
    bool m_active = false;
    ElidedText *m_text = nullptr;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
};

} // namespace norvash
