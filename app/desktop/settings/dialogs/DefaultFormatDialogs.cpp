/*
 * Lets the teacher choose the default AI format, and shows the retention policy for recordings. In
 * the format dialog the radios write the chosen key into a string shared with the coroutine, which
 * reads it only after the dialog has closed with a save. The write then runs through the caller's
 * MutationController, and the caller gets the key back only when it succeeded. The policy dialog
 * only reads the account's configuration and stores nothing.
 */
#include "desktop/settings/dialogs/SettingsDialogs.h"

#include "account/session/SessionCoordinator.h"
#include "desktop/settings/dialogs/SettingsDialogParts.h"
#include "ui/DModal.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace norvash {

using namespace settings_dialogs;

namespace {

// One format: a radio, its name and its description; a press anywhere picks it.
class FormatRow final : public TappableRow {
public:
    // A press on the row merely checks the radio, and the radio's toggled signal then reports the
    // choice, so row, radio and keyboard share one path. The lambda handed to the base class uses
    // m_radio before it is created, which works because it runs only on a later press.
    FormatRow(const AiFormat &format, bool last, QButtonGroup *group, std::function<void()> onChosen)
        : TappableRow(last, [this] { m_radio->setChecked(true); })
        , m_onChosen(std::move(onChosen))
    {
        setObjectName(QStringLiteral("format-row:") + format.key);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 10, 0, last ? 10 : 11);
        row->setSpacing(12);
        m_radio = new QRadioButton(this);
        m_radio->setObjectName(QStringLiteral("format-option:") + format.key);
        m_radio->setAccessibleName(format.name);
        group->addButton(m_radio);
        QObject::connect(m_radio, &QRadioButton::toggled, this, [this](bool on) {
            // Choosing another format also fires toggled on the radio being switched off; only the
            // one switched on may report.
            if (on && m_onChosen)
                m_onChosen();
        });
        row->addWidget(m_radio, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new KoreanWordText(format.name, TextRole::body, this);
        name->setWeightOverride(600);
        texts->addWidget(name);
        // An empty label would still take up a line and its spacing.
        if (!format.description.isEmpty())
            texts->addWidget(new KoreanWordText(format.description, TextRole::bodyMuted, this));
        row->addLayout(texts, 1);
    }
    QRadioButton *radio() const { return m_radio; }

private:
    std::function<void()> m_onChosen;
    QRadioButton *m_radio = nullptr;
};

} // namespace

// Answers the stored key, or none when there are no formats, nothing was saved, the write failed
// or the page has gone. The caller should change what it shows only on a key.
QCoro::Task<std::optional<QString>> pickDefaultAiFormat(QWidget *page, SessionCoordinator *session,
                                                        MutationController &settingsAction,
                                                        std::optional<QString> currentKey)
{
    QPointer<QWidget> pageGuard(page);
    QPointer<SessionCoordinator> sessionGuard(session);
    // A copy of the list as it is now, so the dialog keeps its rows even if the account's formats
    // change while it is open.
    const QList<AiFormat> formats = session && session->scope() ? session->scope()->formats() : QList<AiFormat>();
    if (formats.isEmpty()) {
        showErrorSnack(page, QStringLiteral("정리 형식을 아직 불러오지 못했어요."));
        co_return std::nullopt;
    }
    // Shared by the rows and this coroutine, so it outlives the dialog. With formats a and b and
    // no current key it starts as a, and saving without touching anything stores a.
    auto choice = std::make_shared<QString>(currentKey.value_or(formats.first().key));
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = false;
    options.barrierDismissible = true;
    options.subtitle = QStringLiteral("새 상담을 정리할 때 먼저 고를 형식이에요.");
    auto dialog = showDModal<bool>(page, QStringLiteral("정리 형식 기본값"), [page, formats, choice](ModalOverlay &overlay) {
        QPointer<ModalOverlay> d(&overlay);
        auto *body = new QWidget;
        body->setObjectName(QStringLiteral("default-format-body"));
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // Each radio sits in its own row widget, and Qt's automatic exclusivity covers only
        // siblings, so the group is what keeps a single one checked.
        auto *group = new QButtonGroup(body);
        group->setExclusive(true);
        for (int i = 0; i < formats.size(); ++i) {
            const AiFormat format = formats.at(i);
            // The key is captured by value because `format` ends with each turn of the loop.
            auto *row = new FormatRow(format, i == formats.size() - 1, group, [choice, key = format.key] { *choice = key; });
            // Checking the radio also runs the row's callback, which writes the same key into the
            // choice again.
            if (format.key == *choice)
                row->radio()->setChecked(true);
            column->addWidget(row);
        }
        DModalParts parts;
        parts.body = body;
        parts.actions = cancelSaveActions(page, d, QStringLiteral("default-format"));
        return parts;
    }, options);
    const std::optional<bool> saved = co_await std::move(dialog);
    // Checks the dialog's answer together with both guards; an empty result ends here and nothing
    // is written.
    const std::optional<DesktopPreferences> preferences = preferencesToSave(saved, pageGuard, sessionGuard);
    if (!preferences)
        co_return std::nullopt;
    const QString key = *choice;
    // The step owns copies of the preferences and the key, so it does not lean on this function's
    // variables while it runs.
    auto run = settingsAction.run(pageGuard, [preferences = *preferences, key]() mutable {
        return preferences.setDefaultAiFormat(key);
    });
    const bool written = co_await std::move(run);
    // If the page closed during a successful write, the answer is none although the key is stored,
    // as there is no page left to update.
    if (!written || !pageShown(pageGuard))
        co_return std::nullopt;
    co_return key;
}

QCoro::Task<> showRetentionPolicyDialog(QWidget *page, SessionCoordinator *session)
{
    // Without a session, an open account or a loaded configuration the value is a null Json, and
    // the wording for that is left to retentionPolicyText.
    const Json value = session && session->scope() && session->scope()->appConfig()
        ? session->scope()->appConfig()->value(QStringLiteral("retention.audio_purge"))
        : Json();
    const QString text = retentionPolicyText(value);
    DModalOptions options;
    options.size = DModalSize::small;
    options.showClose = true;
    options.barrierDismissible = true;
    auto dialog = showDModal<bool>(page, QStringLiteral("녹음 원본 보관 정책"), [text](ModalOverlay &) {
        auto *body = new KoreanWordText(text, TextRole::body);
        body->setObjectName(QStringLiteral("retention-policy-text"));
        DModalParts parts;
        parts.body = body;
        return parts;
    }, options);
    // The text was settled before the dialog opened and nothing is used after this wait, so page
    // and session need no guards here.
    co_await std::move(dialog);
}

} // namespace norvash
