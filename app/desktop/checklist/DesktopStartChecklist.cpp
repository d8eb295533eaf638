/*
 * Shows a card with the starting steps still to do, and takes it away once all are done, the
 * teacher hides it or its state is not known. Two separate background reads feed it: one tests
 * whether a record exists, the other reads the stored marks and signs of a phone. Both start again
 * when the account's repository set or the refresh value changes, and both end in _rebuild, which
 * alone makes and drops the card. Each read carries a generation number and a shared alive flag,
 * so a late answer is thrown away.
 */
#include "desktop/checklist/DesktopStartChecklist.h"

#include "account/repositories/RepositorySet.h"
#include "account/repositories/TypedRepositories.h"
#include "account/session/AccountScope.h"
#include "account/session/SessionCoordinator.h"
#include "core/Async.h"
#include "data/AppDatabase.h"
#include "data/RecordQueries.h"
#include "data/SqlRow.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/shell/DesktopShell.h"
#include "platform/UrlLauncher.h"
#include "ui/DesktopWidgets.h"
#include "ui/KoreanWordText.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#ifndef NORVASH_WEB_HOST
// The build may define another host. It must be a string literal, as guideUrl puts it inside
// QStringLiteral.
#define NORVASH_WEB_HOST "norvash.kr"
#endif

namespace norvash {

Q_LOGGING_CATEGORY(lcStartChecklist, "norvash.desktop.checklist")

namespace {

constexpr QRgb kStepCircle = 0x9C37383C;

// The empty circle in front of a step that is still to do.
class StepCircle final : public QWidget {
public:
    explicit StepCircle(QWidget *parent) : QWidget(parent) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tokens::color(kStepCircle), 2));
        // The 2 wide pen straddles the outline, so an inset of 2.5 gives a circle 17 across whose
        // outer edge stays 1.5 inside the 22 square and is not cut off.
        painter.drawEllipse(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }
};

QPushButton *kitButton(const QString &text, const QString &key, const char *kind, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setProperty("dKind", QString::fromLatin1(kind));
    button->setCursor(Qt::PointingHandCursor);
    // In a dialog, an auto-default button could be pressed by Enter meant for another field.
    button->setAutoDefault(false);
    return button;
}

} // namespace

const QString DesktopStartChecklist::hiddenKey = QStringLiteral("desktop_start_checklist_hidden");
const QString DesktopStartChecklist::phoneDoneKey = QStringLiteral("desktop_start_checklist_phone_done");

DesktopStartChecklistData DesktopStartChecklistData::forCoordinator(SessionCoordinator &coordinator)
{
    // The getters below may be called after the coordinator is gone; the guarded pointer then
    // turns null and they give nothing. They ask the coordinator anew on each call, so a change of
    // account is seen without making this data again.
    QPointer<SessionCoordinator> session(&coordinator);
    DesktopStartChecklistData data;
    data.changeSource = &coordinator;
    data.repositories = [session]() -> RepositorySet * { return session ? session->repositories() : nullptr; };
    data.database = [session]() -> std::shared_ptr<AppDatabase> {
        if (!session || !session->scope())
            return {};
        return session->scope()->sharedDatabase();
    };
    data.profile = [session]() -> std::optional<MeProfile> {
        if (!session || !session->scope())
            return std::nullopt;
        return session->scope()->profile();
    };
    return data;
}

DesktopStartChecklist::DesktopStartChecklist(bool rosterDone, int refreshValue,
                                             std::optional<DesktopStartChecklistData> data, QWidget *parent)
    : QWidget(parent),
      m_rosterDone(rosterDone),
      m_refreshValue(refreshValue),
      m_data(std::move(data))
{
    setObjectName(QStringLiteral("desktop-start-checklist-box"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // Data handed in binds the card at once, and marking it as looked up keeps showEvent from
    // replacing it with the app's own.
    if (m_data) {
        m_lookedUp = true;
        if (m_data->changeSource)
            connect(m_data->changeSource, SIGNAL(changed()), this, SLOT(refreshDependencies()));
        refreshDependencies();
    }
}

// Reads still running hold their own share of this flag, so they can test it after the widget is
// gone and leave its members alone.
DesktopStartChecklist::~DesktopStartChecklist()
{
    *m_alive = false;
}

QUrl DesktopStartChecklist::guideUrl()
{
    // Put together from parts, so that the host define holds a bare host name without scheme or
    // path.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral(NORVASH_WEB_HOST));
    url.setPath(QStringLiteral("/start"));
    return url;
}

void DesktopStartChecklist::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_lookedUp)
        return;
    // Set before the search, so the app is looked for once only. If none is found, the data stays
    // empty, the card stays away and later shows do not search again.
    m_lookedUp = true;
    if (NorvashApp *app = NorvashApp::of(this)) {
        m_data = DesktopStartChecklistData::forCoordinator(app->coordinator());
        connect(&app->coordinator(), &SessionCoordinator::changed, this, &DesktopStartChecklist::refreshDependencies);
    }
    refreshDependencies();
}

const DesktopStartChecklistData *DesktopStartChecklist::_session()
{
    return m_data ? &*m_data : nullptr;
}

void DesktopStartChecklist::refreshDependencies()
{
    const DesktopStartChecklistData *session = _session();
    RepositorySet *repositories = session && session->repositories ? session->repositories() : nullptr;
    // A change signal that leaves the repository set the same starts no reads. m_bound lets the
    // first call through even when there is no set yet, so that the state without an account is
    // worked out too.
    if (m_bound && repositories == m_seenRepositories)
        return;
    m_bound = true;
    m_seenRepositories = repositories;
    _load();
    _reloadRecords();
}

void DesktopStartChecklist::setRosterDone(bool done)
{
    if (m_rosterDone == done)
        return;
    m_rosterDone = done;
    _rebuild();
}

void DesktopStartChecklist::setRefreshValue(int value)
{
    // The number has no meaning beyond being different: going from 3 to 4 runs both reads again,
    // while 4 after 4 does nothing.
    if (value == m_refreshValue)
        return;
    m_refreshValue = value;
    _reloadRecords();
    _load();
}

int DesktopStartChecklist::doneCount() const
{
    // Each finished step adds one: roster done, a record found and no phone gives 2. A record test
    // that is pending, failed or without an account adds nothing.
    return int(m_rosterDone) + int(m_records == RecordsTest::yes) + int(m_phoneDone);
}

// --- reading -----------------------------------------------------------------------

void DesktopStartChecklist::_reloadRecords()
{
    // Counting up first makes a test still under way stale, even when this call ends below without
    // starting another.
    const int generation = ++m_recordsGeneration;
    const DesktopStartChecklistData *session = _session();
    RepositorySet *repositories = session && session->repositories ? session->repositories() : nullptr;
    std::shared_ptr<AppDatabase> database = session && session->database ? session->database() : nullptr;
    if (!repositories || !database) {
        // Unlike pending and failed, this value does not hold the card back in _rebuild; without a
        // database it is _load that keeps the card away.
        m_records = RecordsTest::none;
        m_recordsRetesting = false;
        _rebuild();
        return;
    }
    // A known answer stays on screen until the new one comes.
    if (m_records == RecordsTest::yes || m_records == RecordsTest::no)
        m_recordsRetesting = true;
    else
        m_records = RecordsTest::pending;
    // On a first test this keeps the card away until the answer comes, so a finished step is not
    // offered for a moment.
    _rebuild();
    launchDetached(_runRecordsTest(generation, std::move(database)), QStringLiteral("start checklist records"));
}

QCoro::Task<> DesktopStartChecklist::_runRecordsTest(int generation, std::shared_ptr<AppDatabase> database)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Stays in place if the query throws. A failed retest also replaces an earlier answer, and
    // _rebuild then takes the card away until a later test succeeds.
    RecordsTest answer = RecordsTest::failed;
    try {
        RecordQueries queries(database);
        // One record is enough to tell yes from no.
        auto recent = queries.recentRecords(1);
        const QList<RecordQueryItem> records = co_await std::move(recent);
        answer = records.isEmpty() ? RecordsTest::no : RecordsTest::yes;
    } catch (const std::exception &error) {
        qCDebug(lcStartChecklist) << "records test failed:" << error.what();
    } catch (...) {
        qCDebug(lcStartChecklist) << "records test failed";
    }
    // The alive flag has to be tested first, since the generation is a member and cannot be read
    // once the widget is gone. A different generation means that a newer reload owns the answer.
    if (!*alive || generation != m_recordsGeneration)
        co_return;
    m_recordsRetesting = false;
    m_records = answer;
    _rebuild();
}

void DesktopStartChecklist::_load()
{
    const int generation = ++m_loadGeneration;
    const DesktopStartChecklistData *session = _session();
    std::shared_ptr<AppDatabase> database = session && session->database ? session->database() : nullptr;
    // Without a database the card goes at once. In the other case m_loaded and the marks keep
    // their old values until the new read ends, so the card does not blink on a refresh.
    if (!database) {
        m_loaded = false;
        _rebuild();
        return;
    }
    RepositorySet *repositories = session->repositories ? session->repositories() : nullptr;
    // Copied before the read starts, so the phone step is judged by the profile as it was at this
    // moment.
    std::optional<MeProfile> profile = session->profile ? session->profile() : std::nullopt;
    launchDetached(_runLoad(generation, std::move(database), repositories, std::move(profile)),
                   QStringLiteral("start checklist state"));
}

QCoro::Task<> DesktopStartChecklist::_runLoad(int generation, std::shared_ptr<AppDatabase> database,
                                             RepositorySet *repositories, std::optional<MeProfile> profile)
{
    const std::shared_ptr<bool> alive = m_alive;
    auto current = [this, alive, generation] { return *alive && generation == m_loadGeneration; };
    std::optional<QString> hidden;
    std::optional<QString> phone;
    bool voice = false;
    // A failed read ends the reading; what it had read stays.
    try {
        auto readHidden = database->readState(hiddenKey);
        hidden = co_await std::move(readHidden);
        auto readPhone = database->readState(phoneDoneKey);
        phone = co_await std::move(readPhone);
        // The repository set belongs to the account the card still shows.
        const DesktopStartChecklistData *session = current() ? _session() : nullptr;
        // The set is only compared by address and not used, so it does no harm if the account has
        // closed meanwhile. If it differs, the recording query is skipped.
        if (repositories && session && session->repositories && session->repositories() == repositories) {
            // One live recording is enough: the database looks, without
            // handing every session over.
            auto readVoice = database->selectRows(QStringLiteral(
                "SELECT EXISTS (SELECT 1 FROM sessions WHERE deleted_at IS NULL AND source = 'voice') AS voice"));
            const QList<SqlRow> found = co_await std::move(readVoice);
            // EXISTS answers with a single row holding 1 or 0, so the value has to be looked at as
            // well as the row.
            voice = !found.isEmpty() && found.first().integer(QStringLiteral("voice")) != 0;
        }
    } catch (const std::exception &error) {
        qCDebug(lcStartChecklist) << "state read failed:" << error.what();
    } catch (...) {
        qCDebug(lcStartChecklist) << "state read failed";
    }
    // Reached after a failed read too. The card then still loads, and whatever was not read counts
    // as not hidden and not done.
    if (!current())
        co_return;
    m_loaded = true;
    // An empty optional is not equal to any text, so a mark that was never stored, or holds
    // something else, means that the card is not hidden.
    m_hidden = hidden == QStringLiteral("true");
    // Any one sign is enough: the stored mark, a phone on the profile or a live voice recording.
    // With no mark and no phone listed, one such recording finishes the step.
    m_phoneDone = phone == QStringLiteral("true") || (profile && profile->hasMobileDevice) || voice;
    _rebuild();
}

// The key is taken by value because the coroutine outlives the caller's argument. After the write
// it touches no member, so it needs no alive test. Without a database nothing is stored and the
// mark lasts only in memory.
QCoro::Task<> DesktopStartChecklist::_remember(QString key)
{
    const DesktopStartChecklistData *session = _session();
    std::shared_ptr<AppDatabase> database = session && session->database ? session->database() : nullptr;
    if (!database)
        co_return;
    try {
        auto write = database->writeState(key, QStringLiteral("true"));
        co_await std::move(write);
    } catch (const std::exception &error) {
        qCDebug(lcStartChecklist) << "state write failed:" << error.what();
    } catch (...) {
        qCDebug(lcStartChecklist) << "state write failed";
    }
}

// --- actions ------------------------------------------------------------------------

void DesktopStartChecklist::_hide()
{
    // The card goes before the write has ended. A failed write is only logged, so a later read can
    // bring the card back.
    m_hidden = true;
    _rebuild();
    launchDetached(_remember(hiddenKey), QStringLiteral("start checklist hide"));
}

void DesktopStartChecklist::_openGuide(bool phone)
{
    if (phone) {
        // Asking for the instructions counts as doing the step, whether or not the browser opens.
        // The rebuild takes away the row just clicked, which is why the old card is deleted later
        // and not here.
        m_phoneDone = true;
        _rebuild();
        launchDetached(_remember(phoneDoneKey), QStringLiteral("start checklist phone"));
    }
    const QUrl url = guideUrl();
    if (UrlLauncher::current().openUrl(url))
        return;
    // Gives the address as text for typing by hand. It hangs on this widget and not on the card,
    // which may have just gone.
    showErrorSnack(this, QStringLiteral("브라우저에서 ") + url.toString() + QStringLiteral(" 을 열어 주세요."));
}

void DesktopStartChecklist::_go(int sectionIndex)
{
    // Outside a desktop shell the click does nothing.
    if (DesktopShell *shell = DesktopShell::of(this))
        launchDetached(shell->select(sectionIndex), QStringLiteral("start checklist section"));
}

// --- showing ------------------------------------------------------------------------

QWidget *DesktopStartChecklist::_item(const QString &title, const QString &line, const QString &buttonText,
                                      const QString &key, std::function<void()> onPressed)
{
    auto *row = new QWidget;
    // The names grow from the key: "desktop-start-roster" names the button itself, with "-row" and
    // "-title" added for the row and its heading.
    row->setObjectName(key + QStringLiteral("-row"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(0);
    layout->addWidget(new StepCircle(row), 0, Qt::AlignVCenter);
    layout->addSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *titleText = new KoreanWordText(title, TextRole::itemTitle, row);
    titleText->setObjectName(key + QStringLiteral("-title"));
    texts->addWidget(titleText);
    texts->addWidget(new KoreanWordText(line, TextRole::bodyMuted, row));
    // The stretch gives the texts all the spare width, which lines the buttons up at the right
    // edge from row to row.
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    QPushButton *button = kitButton(buttonText, key, "outlined", row);
    connect(button, &QPushButton::clicked, this, [onPressed] { onPressed(); });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

void DesktopStartChecklist::_rebuild()
{
    // A refresh that changed nothing leaves the card as it is.
    const auto builtFrom = std::make_tuple(m_loaded, m_hidden, m_rosterDone, m_records, m_phoneDone);
    // The tuple has to hold every value that the card's look depends on; one left out would change
    // without being shown. Where there is no card, equal values do not end the call, and the
    // conditions below are tested again.
    if (m_card && builtFrom == m_builtFrom)
        return;
    m_builtFrom = builtFrom;
    if (m_card) {
        // The card may be going away under its own button's click.
        m_layout->removeWidget(m_card);
        m_card->hide();
        // Taken out of the widget tree at once, as deletion waits for the event loop and the next
        // card bears the same object name.
        m_card->setParent(nullptr);
        m_card->deleteLater();
        m_card = nullptr;
    }
    // With no card the box takes no room; the space of 20 below comes back only when a card is
    // added.
    m_layout->setContentsMargins(0, 0, 0, 0);
    const bool waiting = m_records == RecordsTest::pending || m_records == RecordsTest::failed;
    // All these returns come before any widget is made, so none is left without a parent.
    if (!m_loaded || m_hidden || waiting)
        return;
    const int done = doneCount();
    if (done >= 3)
        return;

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(4);
    auto *headings = new QVBoxLayout;
    headings->setSpacing(4);
    // With only the roster done this reads "시작하기 1/3".
    auto *title = new KoreanWordText(QStringLiteral("시작하기 ") + QString::number(done) + QStringLiteral("/3"),
                                     TextRole::sectionTitle, content);
    title->setObjectName(QStringLiteral("desktop-start-title"));
    headings->addWidget(title);
    auto *subtitle =
        new KoreanWordText(QStringLiteral("세 가지만 하면 바로 쓸 수 있어요."), TextRole::bodyMuted, content);
    subtitle->setObjectName(QStringLiteral("desktop-start-subtitle"));
    headings->addWidget(subtitle);
    header->addLayout(headings, 1);
    QPushButton *guide = kitButton(QStringLiteral("시작 가이드"), QStringLiteral("desktop-start-guide"), "text", content);
    connect(guide, &QPushButton::clicked, this, [this] { _openGuide(); });
    header->addWidget(guide, 0, Qt::AlignTop);
    QPushButton *hide = kitButton(QStringLiteral("숨기기"), QStringLiteral("desktop-start-hide"), "text", content);
    connect(hide, &QPushButton::clicked, this, [this] { _hide(); });
    header->addWidget(hide, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(8);

    // Only unfinished steps get a row, and as fewer than three are done here, at least one row
    // follows.
    if (!m_rosterDone)
        column->addWidget(_item(QStringLiteral("학생 명부 가져오기"),
                                QStringLiteral("엑셀 파일을 고르거나 번호와 이름을 붙여 넣어요."),
                                QStringLiteral("학생 화면 열기"), QStringLiteral("desktop-start-roster"),
                                [this] { _go(DesktopShell::students); }));
    if (m_records != RecordsTest::yes)
        column->addWidget(_item(QStringLiteral("첫 기록 쓰기"), QStringLiteral("관찰한 내용을 짧게 적어 보세요."),
                                QStringLiteral("기록 쓰기"), QStringLiteral("desktop-start-record"),
                                [this] { _go(DesktopShell::records); }));
    if (!m_phoneDone)
        column->addWidget(_item(QStringLiteral("폰에도 노르바시 설치하기"),
                                QStringLiteral("상담 녹음과 사진 촬영은 폰에서 이어서 해요."),
                                QStringLiteral("설치 방법 보기"), QStringLiteral("desktop-start-phone"),
                                [this] { _openGuide(true); }));

    m_card = new desktop::DCard(content, QMargins(20, 18, 20, 12), this);
    m_card->setObjectName(QStringLiteral("desktop-start-checklist"));
    m_layout->setContentsMargins(0, 0, 0, 20);
    m_layout->addWidget(m_card);
    // A widget added to a parent already on screen starts out invisible, so it is shown
    // explicitly.
    m_card->show();
}

} // namespace norvash
