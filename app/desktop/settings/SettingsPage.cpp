/*
 * Builds the settings page once, in the constructor, and afterwards updates it in place: _refresh
 * copies m_values, the profile, the roster, the conflict count and the version into the existing
 * tiles. Signals from the coordinator, the store and the conflict store lead there too. Stored
 * preferences arrive later through _loadPreferences. Rows start detached tasks, and the two
 * switches show the new value first and take it back if the change fails. The page can be deleted
 * while a task waits, so tasks that go on to use it hold a QPointer and test it after the wait.
 */
#include "desktop/settings/SettingsPage.h"

#include "account/session/SessionCoordinator.h"
#include "account/store/DemoStore.h"
#include "account/store/DesktopPreferences.h"
#include "account/sync/ConflictStore.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "desktop/consent/LegalDocumentLauncher.h"
#include "desktop/settings/DesktopStorageStatusPage.h"
#include "desktop/settings/FontSizeChoice.h"
#include "desktop/settings/SettingsGlyph.h"
#include "desktop/settings/SettingsTile.h"
#include "desktop/shell/DesktopShell.h"
#include "shared/support/ChangePasswordPage.h"
#include "ui/DModal.h"
#include "ui/DPressable.h"
#include "ui/DesktopPageFrame.h"
#include "ui/DesktopWidgets.h"
#include "ui/FocusHighlight.h"
#include "ui/KoreanWordText.h"
#include "ui/MutationController.h"
#include "ui/SnackBar.h"
#include "ui/Tokens.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace norvash {

Q_LOGGING_CATEGORY(lcSettings, "norvash.settings")

namespace {

constexpr QRgb kDanger = tokens::destructiveText;

// Rethrows the stored exception to reach its message, so the pointer must not be null; the callers
// pass std::current_exception() from inside a catch block. Something thrown that isn't a
// std::exception gives the fixed text. The result goes to the log, not to the user.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A legal link: muted text that runs its action on a click or on Enter/Space.
class LegalLink final : public QWidget {
public:
    LegalLink(const QString &text, std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *label = new KoreanWordText(text, TextRole::bodyMuted, this);
        // The label covers the whole link, so without this it would be the target of the mouse
        // events instead of the link.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Qt sends the release to the widget that was pressed, even if the pointer has moved away.
        // The rect test lets the user cancel by dragging off the link before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (m_onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
            m_onTap();
            return;
        }
        // The base class ignores the event, which passes other keys on to the parent widget.
        QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!showsFocusRing(this))
            return;
        QPainter painter(this);
        painter.setPen(QPen(tokens::color(tokens::primary), 1));
        // A one-pixel outline reaches one pixel past the rectangle's width and height. For a link
        // 100 wide the rectangle is 99, so the right edge lands on column 99, the last one inside
        // the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    std::function<void()> m_onTap;
};

// A thin rule above the legal links.
class TopRule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), tokens::color(tokens::subtleFill));
    }
};

} // namespace

// --- free functions ------------------------------------------------------------------

SettingsPageDeps SettingsPageDeps::forCoordinator(SessionCoordinator &coordinator, DemoStore &store)
{
    // Stores addresses without taking ownership. The fields not set here keep their defaults, so a
    // caller that wants the runtime rows must fill in runtime before constructing the page: _build
    // looks at it once.
    SettingsPageDeps deps;
    deps.coordinator = &coordinator;
    deps.store = &store;
    deps.client = &coordinator.client();
    return deps;
}

// Opens a page built by the caller on top of the shell that contains context. The builder receives
// the close callback before its page exists, so the callback finds the page through a shared
// holder that is filled in afterwards. A null page from the builder ends the task with nothing
// pushed.
QCoro::Task<> pushSettingsSubPage(QWidget *context, std::function<QWidget *(std::function<void()> close)> build)
{
    QPointer<DesktopShell> shell(context ? DesktopShell::of(context) : nullptr);
    if (!shell) {
        qCWarning(lcSettings) << "A settings page opened outside the shell; nothing was pushed.";
        co_return;
    }
    // The holder keeps a QPointer, not an owning pointer. A page that stores the close callback
    // therefore doesn't keep itself alive, and a close that comes after the page was deleted does
    // nothing.
    auto holder = std::make_shared<QPointer<QWidget>>();
    QWidget *page = build([shell, holder] {
        if (shell && *holder)
            shell->popPage(*holder);
    });
    if (!page)
        co_return;
    *holder = page;
    auto shown = shell->pushPage(page);
    co_await std::move(shown);
}

// Turns a version with a build number into a readable form: "1.4.2+37" splits into two parts and
// gives "버전 1.4.2 (37)". With no plus sign, or with more than one, the text is shown unchanged
// after the prefix. A missing or empty version gives the "checking" text.
QString settingsVersionText(const std::optional<QString> &currentVersion)
{
    if (!currentVersion || currentVersion->isEmpty())
        return QStringLiteral("현재 버전 확인 중");
    const QStringList parts = currentVersion->split(QLatin1Char('+'));
    if (parts.size() == 2)
        return QStringLiteral("버전 ") + parts[0] + QStringLiteral(" (") + parts[1] + QLatin1Char(')');
    return QStringLiteral("버전 ") + *currentVersion;
}

// Describes only which widgets are chosen. The master switch isn't considered, so the summary
// stays the same when widgets are turned off as a whole.
QString settingsWidgetSummary(bool widgetA, bool widgetB)
{
    const QString a = QStringLiteral("바탕화면에 2주 일정 보이기");
    const QString b = QStringLiteral("바탕화면에 오늘 일정 보이기");
    if (widgetA && widgetB)
        return a + QStringLiteral(" · ") + b;
    if (widgetA)
        return a;
    if (widgetB)
        return b;
    return QStringLiteral("표시할 위젯을 선택하세요");
}

// A failed check is tested first, so updateFound and the version label count only when the check
// itself succeeded.
QString settingsUpdateCheckMessage(const SettingsUpdateState &state)
{
    if (state.hasCheckError)
        return QStringLiteral("업데이트 정보를 확인하지 못했어요. 잠시 후 다시 시도해 주세요.");
    if (!state.updateFound)
        return QStringLiteral("최신 버전을 사용하고 있어요.");
    return QStringLiteral("새 버전 ") + state.latestVersionLabel + QStringLiteral("을 확인했어요.");
}

// Keeps a stored key only while the format list still contains it. With formats "a" and "c", a
// stored "c" gives "c", but a stored "b", or nothing stored, falls back to the first entry, "a".
// An empty list gives no key at all, which _defaultFormatName shows as still loading.
std::optional<QString> settingsDefaultFormatKey(const std::optional<QString> &stored, const QList<AiFormat> &formats)
{
    if (formats.isEmpty())
        return std::nullopt;
    if (stored) {
        for (const AiFormat &format : formats)
            if (format.key == *stored)
                return format.key;
    }
    return formats.first().key;
}

// --- SettingsPage --------------------------------------------------------------------

SettingsPage::SettingsPage(SettingsPageDeps deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("desktop-settings-page"));
    QPointer<SettingsPage> self(this);
    // Handed to both controllers below. It ignores the bool it is given, since _refresh reads
    // everything anew, and the QPointer turns a call after the page is gone into a no-op.
    auto rebuild = [self](bool) {
        if (self)
            self->_refresh();
    };
    // Both switches run through this controller, so the busy check in either setter also covers a
    // write started by the other. Sign-out has its own controller and isn't held up by that check.
    m_settingsAction = std::make_unique<MutationController>(rebuild);
    m_accountAction = std::make_unique<MutationController>(rebuild);
    if (m_deps.store)
        connect(m_deps.store, &DemoStore::changed, this, &SettingsPage::_onStoreChanged);
    if (m_deps.coordinator)
        connect(m_deps.coordinator, &SessionCoordinator::changed, this, &SettingsPage::_refresh);
    // The order matters: _build creates the tiles that _refresh writes into, and attaching a
    // conflict store already refreshes. The preferences are loaded last and without waiting, so
    // the page first appears with the defaults in m_values.
    _build();
    _attachConflicts(m_deps.conflicts);
    _refresh();
    launchDetached(_loadPreferences(), QStringLiteral("settings preferences"));
}

SettingsPage::~SettingsPage() = default;

// Looks the database up on each call, because the scope exists only while the coordinator has one;
// without it the result is null and callers skip their work. The shared pointer lets a task that
// is waiting on a read or write keep the database alive even if the scope goes away meanwhile.
std::shared_ptr<AppDatabase> SettingsPage::database() const
{
    if (!m_deps.coordinator || !m_deps.coordinator->scope())
        return nullptr;
    return m_deps.coordinator->scope()->sharedDatabase();
}

// An empty list stands for "no scope yet" as well as "no formats", and callers treat the two
// alike.
QList<AiFormat> SettingsPage::aiFormats() const
{
    if (!m_deps.coordinator || !m_deps.coordinator->scope())
        return {};
    return m_deps.coordinator->scope()->formats();
}

// Replaces the whole set of values and shows it. Nothing is written to the database here, so
// whoever calls this must have stored the change already. Fields left at their defaults in the
// argument overwrite what the page had.
void SettingsPage::setValues(const SettingsValues &values)
{
    m_values = values;
    _refresh();
}

void SettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The finder gets this widget as its starting point, so it is asked when the page is shown
    // rather than in the constructor. It is asked again on later shows until a store has been
    // attached.
    if (!m_conflicts && m_deps.findConflictStore)
        _attachConflicts(m_deps.findConflictStore(this));
}

void SettingsPage::_attachConflicts(ConflictStore *conflicts)
{
    // Null leaves the current store in place, and the same store is skipped so that it doesn't end
    // up connected or refreshed twice.
    if (!conflicts || conflicts == m_conflicts)
        return;
    // Drops the link to the previous store, whose changes would otherwise go on refreshing the
    // page. On the first call the connection is still empty and the disconnect does nothing.
    disconnect(m_conflictConnection);
    m_conflicts = conflicts;
    m_conflictConnection = connect(conflicts, &ConflictStore::changed, this, &SettingsPage::_refresh);
    _refresh();
}

void SettingsPage::_onStoreChanged()
{
    _refresh();
}

// --- layout --------------------------------------------------------------------------

KoreanWordText *SettingsPage::_linkText(const QString &text, const QString &key)
{
    auto *link = new KoreanWordText(text, TextRole::bodyMuted);
    link->setColorOverride(tokens::strongSecondary);
    link->setWeightOverride(400);
    // Lets a click on the link text reach the tile behind it, since the tile holds the action and
    // the text has none.
    link->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (!key.isEmpty())
        link->setObjectName(key);
    return link;
}

// The optional subtitle has three uses. nullopt means a row without one, a text is fixed, and an
// engaged but empty QString marks a subtitle that _refresh fills in later, as for the email,
// widget, roster and version rows. Passing nullopt for those would set hasSubtitle to false. An
// empty onTap makes a row that only displays.
_SettingsTile *SettingsPage::_tile(const QString &title, QWidget *trailing, std::optional<QString> subtitle,
                                   std::function<void()> onTap, std::optional<QRgb> titleColor, const QString &key)
{
    _SettingsTile::Options options;
    options.hasSubtitle = subtitle.has_value();
    options.subtitle = subtitle.value_or(QString());
    options.onTap = std::move(onTap);
    options.titleColor = titleColor;
    options.key = key;
    return new _SettingsTile(title, trailing, std::move(options));
}

QWidget *SettingsPage::_section(const QString &title, const QList<QWidget *> &rows, const QString &key)
{
    auto *section = new QWidget;
    section->setObjectName(key);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *heading = new KoreanWordText(title, TextRole::sectionTitle, section);
    heading->setObjectName(QStringLiteral("desktop-settings-section-title"));
    layout->addWidget(heading);
    layout->addSpacing(10);
    auto *inner = new QWidget;
    auto *rowsLayout = new QVBoxLayout(inner);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (QWidget *row : rows) {
        // Only tiles with an action get the press effect. Rows of another class, such as the legal
        // links, fail the cast and go in as they are. The wrapper holds the same tile object, so
        // the tile pointers the page keeps remain valid for _refresh.
        if (auto *tile = qobject_cast<_SettingsTile *>(row); tile && tile->hasAction())
            rowsLayout->addWidget(new DPressable(tile, 0.99));
        else
            rowsLayout->addWidget(row);
    }
    layout->addWidget(new desktop::DCard(inner, QMargins(0, 0, 0, 0), section));
    layout->addSpacing(24);
    return section;
}

QWidget *SettingsPage::_footerLinks()
{
    auto *footer = new TopRule;
    footer->setObjectName(QStringLiteral("desktop-settings-legal-links"));
    auto *layout = new QHBoxLayout(footer);
    // TopRule paints its line in the first pixel row, so a top margin of 17 leaves 16 pixels clear
    // between the line and the links.
    layout->setContentsMargins(16, 17, 16, 12);
    layout->setSpacing(0);
    layout->addStretch(1);
    const std::pair<QString, LegalDocumentType> links[] = {
        {QStringLiteral("이용약관"), LegalDocumentType::terms},
        {QStringLiteral("개인정보 처리방침"), LegalDocumentType::privacy},
        {QStringLiteral("AI 이용 안내"), LegalDocumentType::aiNotice},
    };
    // Puts a dot before each link but the first, so three links get two dots and none at either
    // end.
    bool first = true;
    for (const auto &[text, type] : links) {
        if (!first) {
            auto *dot = new KoreanWordText(QStringLiteral("·"), TextRole::bodyMuted, footer);
            layout->addSpacing(8);
            layout->addWidget(dot, 0, Qt::AlignVCenter);
            layout->addSpacing(8);
        }
        first = false;
        // _openLegal takes an int and casts it back, so the value has to come from the enum as it
        // does here. The link sits in the page's own widget tree and is destroyed with it, which
        // is why its callback captures this without a QPointer.
        const int typeValue = static_cast<int>(type);
        auto *link = new LegalLink(text, [this, typeValue] { _openLegal(typeValue); }, footer);
        link->setObjectName(QStringLiteral("desktop-settings-legal-") + LegalDocumentTypeWire::wire(type));
        layout->addWidget(link, 0, Qt::AlignVCenter);
    }
    layout->addStretch(1);
    return footer;
}

// Creates every section from top to bottom and runs only once. Rows whose content changes are kept
// in members so that _refresh can reach them; the others are fixed from here on.
void SettingsPage::_build()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("desktop-settings-one-column"));
    column->setMaximumWidth(900);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Rows that need the server or the desktop runtime are left out when these are missing. The
    // test is made only here, so a client or runtime supplied later wouldn't add them.
    const bool withClient = m_deps.client != nullptr;
    const bool withRuntime = m_deps.runtime != nullptr;
    QPointer<SettingsPage> self(this);
    // Makes a tap handler from a pointer to a member of SettingsPageActions. The action itself is
    // looked up at the moment of the tap, not now, so an action still unset then is handled by
    // _runAction. The handler keeps only the char pointer of the label, which must therefore be a
    // string literal.
    auto action = [self](SettingsPageAction SettingsPageActions::*member, const char *what) {
        return [self, member, what] {
            if (self)
                self->_runAction(self->m_deps.actions.*member, QString::fromUtf8(what));
        };
    };

    // 계정
    QList<QWidget *> account;
    m_emailTile = _tile(QStringLiteral("로그인 이메일"), nullptr, QString(), {}, std::nullopt,
                        QStringLiteral("desktop-settings-email"));
    account.append(m_emailTile);
    if (withClient)
        account.append(_tile(QStringLiteral("비밀번호 바꾸기"), _linkText(QStringLiteral("바꾸기 ›")),
                             QStringLiteral("바꾸면 다른 기기에서는 로그아웃돼요"),
                             [self] {
                                 if (self)
                                     self->_openPasswordPage();
                             },
                             std::nullopt, QStringLiteral("desktop-settings-password")));
    layout->addWidget(_section(QStringLiteral("계정"), account, QStringLiteral("desktop-settings-section-account")));

    // 화면
    QList<QWidget *> screen;
    // Passes a function instead of the database, because there may be no scope yet while the page
    // is being built. It returns null when there is none or the page is gone.
    m_fontSize = new _FontSizeChoice([self]() -> std::shared_ptr<AppDatabase> {
        return self ? self->database() : nullptr;
    });
    screen.append(_tile(QStringLiteral("글자 크기"), m_fontSize, std::nullopt, {}, std::nullopt,
                        QStringLiteral("desktop-settings-font-size")));
    m_widgetSwitch = new DSSwitch(m_values.widgetEnabled, [self](bool value) {
        if (self)
            launchDetached(self->_setWidget(value), QStringLiteral("widget switch"));
    });
    m_widgetSwitch->setObjectName(QStringLiteral("desktop-settings-widget-switch"));
    // This row has two actions: the switch turns widgets on or off through _setWidget, while the
    // tile around it opens the widget settings.
    m_widgetTile = _tile(QStringLiteral("위젯"), m_widgetSwitch, QString(),
                         action(&SettingsPageActions::openWidgets, "widget settings"), std::nullopt,
                         QStringLiteral("desktop-settings-widget"));
    screen.append(m_widgetTile);
    // Without a runtime the launch switch is never created here, which is why _refresh tests
    // m_launchSwitch before using it.
    if (withRuntime) {
        m_launchSwitch = new DSSwitch(m_values.launchAtLogin, [self](bool value) {
            if (self)
                launchDetached(self->_setLaunchAtLogin(value), QStringLiteral("launch at login"));
        });
        m_launchSwitch->setObjectName(QStringLiteral("desktop-settings-launch-at-login-switch"));
        screen.append(_tile(QStringLiteral("컴퓨터 켤 때 노르바시 자동 실행"), m_launchSwitch, std::nullopt, {},
                            std::nullopt, QStringLiteral("desktop-settings-launch-at-login")));
    }
    layout->addWidget(_section(QStringLiteral("화면"), screen, QStringLiteral("desktop-settings-section-screen")));

    // 알림
    layout->addWidget(_section(QStringLiteral("알림"),
                               {_tile(QStringLiteral("알림 설정"), _linkText(QStringLiteral("설정 ›")),
                                      QStringLiteral("AI 정리 · 일정 · 업데이트"),
                                      action(&SettingsPageActions::openNotifications, "notification settings"),
                                      std::nullopt, QStringLiteral("desktop-settings-notifications"))},
                               QStringLiteral("desktop-settings-section-notifications")));

    // 데이터
    QList<QWidget *> data;
    m_rosterTile = _tile(QStringLiteral("학생 명부"), _linkText(QStringLiteral("관리 ›")), QString(),
                         action(&SettingsPageActions::openRoster, "roster"), std::nullopt,
                         QStringLiteral("desktop-settings-roster"));
    data.append(m_rosterTile);
    // Created empty because the format's name isn't known yet; _refresh sets the text. The
    // conflict link further down works the same way.
    m_formatLink = _linkText(QString(), QStringLiteral("desktop-settings-default-format-link"));
    data.append(_tile(QStringLiteral("정리 형식 기본값"), m_formatLink, QStringLiteral("새 상담을 정리할 때 먼저 선택돼요"),
                      action(&SettingsPageActions::openDefaultFormat, "default format"), std::nullopt,
                      QStringLiteral("desktop-settings-default-format")));
    data.append(_tile(QStringLiteral("보관·업로드 현황"), _linkText(QStringLiteral("보기 ›")),
                      QStringLiteral("기록과 원본 파일 상태를 확인해요"),
                      [self] {
                          if (self)
                              self->_openStoragePage();
                      },
                      std::nullopt, QStringLiteral("desktop-settings-storage")));
    data.append(_tile(QStringLiteral("녹음 원본 보관"), _linkText(QStringLiteral("정책 보기 ›")),
                      QStringLiteral("원본 파일의 보관 기간을 확인해요"),
                      action(&SettingsPageActions::openRetention, "retention policy"), std::nullopt,
                      QStringLiteral("desktop-settings-retention")));
    data.append(_tile(QStringLiteral("데이터 내려받기"), _linkText(QStringLiteral("전체 내보내기 ›")),
                      QStringLiteral("모든 학생 기록을 zip 파일 하나로 저장해요"),
                      action(&SettingsPageActions::downloadData, "data download"), std::nullopt,
                      QStringLiteral("desktop-settings-download")));
    m_conflictLink = _linkText(QString(), QStringLiteral("desktop-settings-conflicts-link"));
    data.append(_tile(QStringLiteral("동기화 확인"), m_conflictLink, QStringLiteral("기기 사이 변경 내용을 확인해요"),
                      action(&SettingsPageActions::openConflicts, "sync conflicts"), std::nullopt,
                      QStringLiteral("desktop-settings-conflicts")));
    data.append(_tile(QStringLiteral("휴지통"), _linkText(QStringLiteral("열기 ›")),
                      QStringLiteral("삭제한 기록을 확인하거나 복원해요"),
                      action(&SettingsPageActions::openTrash, "trash"), std::nullopt,
                      QStringLiteral("desktop-settings-trash")));
    layout->addWidget(_section(QStringLiteral("데이터"), data, QStringLiteral("desktop-settings-section-data")));

    // 도움
    QList<QWidget *> help;
    m_versionTile = _tile(QStringLiteral("앱 업데이트"), _linkText(QStringLiteral("업데이트 확인 ›")), QString(),
                          [self] {
                              if (self)
                                  launchDetached(self->_checkForUpdates(), QStringLiteral("update check"));
                          },
                          std::nullopt, QStringLiteral("desktop-settings-update"));
    help.append(m_versionTile);
    if (withClient)
        help.append(_tile(QStringLiteral("문제 알리기"), _linkText(QStringLiteral("보내기 ›")),
                          QStringLiteral("문제 상황을 관리자에게 보내요"),
                          action(&SettingsPageActions::openReportProblem, "problem report"), std::nullopt,
                          QStringLiteral("desktop-settings-report-problem")));
    help.append(_footerLinks());
    layout->addWidget(_section(QStringLiteral("도움"), help, QStringLiteral("desktop-settings-section-help")));

    // 위험 작업
    layout->addWidget(_section(
        QStringLiteral("위험 작업"),
        {_tile(QStringLiteral("로그아웃"), new SettingsGlyph(SettingsGlyphKind::signOut, 20, tokens::color(kDanger)),
               std::nullopt,
               [self] {
                   if (self)
                       launchDetached(self->_logout(), QStringLiteral("sign-out"));
               },
               kDanger, QStringLiteral("desktop-settings-logout"))},
        QStringLiteral("desktop-settings-section-danger")));

    // 계정 삭제
    if (withClient)
        layout->addWidget(_section(
            QStringLiteral("계정 삭제"),
            {_tile(QStringLiteral("계정과 데이터 삭제"),
                   new SettingsGlyph(SettingsGlyphKind::deleteForever, 22, tokens::color(kDanger)),
                   QStringLiteral("서버와 이 기기의 노르바시 데이터를 지워요"),
                   action(&SettingsPageActions::deleteAccount, "account deletion"), kDanger,
                   QStringLiteral("desktop-settings-delete-account"))},
            QStringLiteral("desktop-settings-section-deletion")));

    auto *body = new QWidget;
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    // The column grows up to its maximum width; the rest stays empty on the right.
    bodyLayout->addWidget(column, 1, Qt::AlignTop);
    bodyLayout->addStretch(0);

    DesktopPageFrameOptions options;
    options.scrollable = true;
    options.padding = QMargins(28, 20, 28, 28);
    // Assigned after all the tiles exist. _refresh reads a null m_frame as "not built yet", so
    // setting it earlier would let a refresh reach tile pointers that aren't there.
    m_frame = new DesktopPageFrame(QStringLiteral("설정"), body, std::move(options), this);
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(m_frame);
}

// Writes the current state into the existing widgets and creates none, so it can be called after
// any change and as often as needed. It reads each source again instead of relying on what a
// signal carried.
void SettingsPage::_refresh()
{
    if (!m_frame)
        return;
    // Stays empty while there is no scope or the profile hasn't arrived, which clears the address
    // shown before.
    QString email;
    if (m_deps.coordinator && m_deps.coordinator->scope() && m_deps.coordinator->scope()->profile())
        email = m_deps.coordinator->scope()->profile()->email;
    m_emailTile->setSubtitle(email);
    m_widgetSwitch->setValue(m_values.widgetEnabled);
    m_widgetTile->setSubtitle(settingsWidgetSummary(m_values.widgets.widgetA, m_values.widgets.widgetB));
    if (m_launchSwitch)
        m_launchSwitch->setValue(m_values.launchAtLogin);
    if (m_deps.store) {
        // A class named "3-2" with 24 students gives "3-2 · 24명". An empty class name is replaced
        // by the "unassigned" text, but the student count is still the real one.
        const QString className =
            m_deps.store->className().isEmpty() ? QStringLiteral("학급 미지정") : m_deps.store->className();
        m_rosterTile->setSubtitle(className + QStringLiteral(" · ") + QString::number(m_deps.store->classStudents().size()) +
                                  QStringLiteral("명"));
    } else {
        m_rosterTile->setSubtitle(QStringLiteral("학급 미지정 · 0명"));
    }
    m_formatLink->setText(_defaultFormatName() + QStringLiteral(" ›"));
    // No conflict store counts as zero, so the link reads "0건 ›" until one is attached.
    m_conflictLink->setText(QString::number(m_conflicts ? m_conflicts->count() : 0) + QStringLiteral("건 ›"));
    m_versionTile->setSubtitle(_currentVersionText());
}

// Searches the current format list for the chosen key. The loading text appears both before a key
// is known and when the list no longer has that key.
QString SettingsPage::_defaultFormatName() const
{
    if (m_values.defaultAiFormat) {
        for (const AiFormat &format : aiFormats())
            if (format.key == *m_values.defaultAiFormat)
                return format.name;
    }
    return QStringLiteral("불러오는 중");
}

QString SettingsPage::_currentVersionText() const
{
    // Both the runtime and its updateState callback are optional; calling an empty std::function
    // would throw. Either one missing gives the "checking" text.
    if (!m_deps.runtime || !m_deps.runtime->updateState)
        return settingsVersionText(std::nullopt);
    return settingsVersionText(m_deps.runtime->updateState().currentVersion);
}

// --- actions -------------------------------------------------------------------------

void SettingsPage::_runAction(const SettingsPageAction &action, const QString &what)
{
    if (!action) {
        showErrorSnack(this, QStringLiteral("준비 중입니다."));
        return;
    }
    launchDetached(action(*this), what);
}

void SettingsPage::_openLegal(int type)
{
    // Opening a document needs the client, so without one a tap ends here.
    if (!m_deps.client)
        return;
    launchDetached(launchLegalDocument(this, *m_deps.client, static_cast<LegalDocumentType>(type)),
                   QStringLiteral("legal document"));
}

void SettingsPage::_openPasswordPage()
{
    if (!m_deps.client)
        return;
    ApiClient *client = m_deps.client;
    launchDetached(pushSettingsSubPage(this,
                                       [client](std::function<void()> close) -> QWidget * {
                                           auto *page = new ChangePasswordPage(*client);
                                           // The page is also the context object, so the
                                           // connection ends when it is deleted. The result is
                                           // ignored: whether or not the password was changed,
                                           // popped closes the page.
                                           QObject::connect(page, &ChangePasswordPage::popped, page,
                                                            [close](std::optional<bool>) { close(); });
                                           return page;
                                       }),
                   QStringLiteral("password page"));
}

void SettingsPage::_openStoragePage()
{
    SessionCoordinator *coordinator = m_deps.coordinator;
    launchDetached(pushSettingsSubPage(this,
                                       [coordinator](std::function<void()> close) -> QWidget * {
                                           // Without a coordinator the page is still opened, with
                                           // an empty loader in place of a data source.
                                           if (coordinator)
                                               return new DesktopStorageStatusPage(*coordinator, std::move(close));
                                           return new DesktopStorageStatusPage(DesktopStorageStatusPage::Loader(),
                                                                               std::move(close));
                                       }),
                   QStringLiteral("storage page"));
}

// Reads all stored preferences into a local copy and shows them in one step, then asks the runtime
// about start at login. If a database read throws, the task ends before m_values is touched and
// the page keeps what it had. Without a database nothing is read, and the runtime isn't asked
// either.
QCoro::Task<> SettingsPage::_loadPreferences()
{
    const std::shared_ptr<AppDatabase> db = database();
    if (!db)
        co_return;
    QPointer<SettingsPage> self(this);
    DesktopPreferences preferences(db);
    // Started together; the database runs them one after another.
    auto widgetEnabled = preferences.widgetEnabled();
    auto widgetA = preferences.widgetAEnabled();
    auto widgetB = preferences.widgetBEnabled();
    auto nextCounseling = preferences.widgetShowNextCounseling();
    auto todos = preferences.widgetShowTodos();
    auto attendance = preferences.widgetShowAttendance();
    auto memo = preferences.widgetShowMemo();
    auto toast = preferences.notificationToast();
    auto sound = preferences.notificationSound();
    auto ai = preferences.aiNotificationsEnabled();
    auto reminders = preferences.reminderNotificationsEnabled();
    auto updates = preferences.updateNotificationsEnabled();
    auto lead = preferences.reminderLeadMinutes();
    auto evening = preferences.eveningBeforeReminder();
    auto format = preferences.defaultAiFormat();

    // Filled while the reads finish one by one. The page isn't used during these waits, so a
    // single test of self after the last one is enough.
    SettingsValues read;
    read.widgetEnabled = co_await std::move(widgetEnabled);
    read.widgets.widgetA = co_await std::move(widgetA);
    read.widgets.widgetB = co_await std::move(widgetB);
    read.widgets.showNextCounseling = co_await std::move(nextCounseling);
    read.widgets.showTodos = co_await std::move(todos);
    read.widgets.showAttendance = co_await std::move(attendance);
    read.widgets.showMemo = co_await std::move(memo);
    read.notifications.desktopNotifications = co_await std::move(toast);
    read.notifications.sound = co_await std::move(sound);
    read.notifications.aiNotices = co_await std::move(ai);
    read.notifications.scheduleReminders = co_await std::move(reminders);
    read.notifications.updateNotices = co_await std::move(updates);
    read.notifications.reminderLead = co_await std::move(lead);
    read.notifications.eveningBefore = co_await std::move(evening);
    const std::optional<QString> storedFormat = co_await std::move(format);
    if (!self)
        co_return;
    // This value comes from the runtime, not the database. Without carrying it over, the
    // assignment below would reset the switch to the default in the fresh SettingsValues.
    read.launchAtLogin = self->m_values.launchAtLogin;
    // The list of formats is read now, after the waits, so the stored key is checked against the
    // formats known at this moment.
    read.defaultAiFormat = settingsDefaultFormatKey(storedFormat, self->aiFormats());
    self->m_values = read;
    self->m_loaded = true;
    self->_refresh();

    // The copy keeps the runtime alive during the wait below even if the page is deleted.
    const std::shared_ptr<SettingsRuntime> runtime = self->m_deps.runtime;
    if (!runtime || !runtime->launchAtLoginEnabled)
        co_return;
    // A failure here is only logged. The preferences read above are already on the page, and the
    // launch switch keeps its earlier value.
    try {
        auto ask = runtime->launchAtLoginEnabled();
        const bool enabled = co_await std::move(ask);
        if (!self)
            co_return;
        self->m_values.launchAtLogin = enabled;
        self->_refresh();
    } catch (...) {
        qCWarning(lcSettings) << "Reading start at login failed:" << errorText(std::current_exception());
    }
}

// Shows the new state at once and writes it afterwards. Switching from on to off sets m_values to
// off, refreshes and starts the write; if run then returns false, the saved "on" is put back and
// shown again.
QCoro::Task<> SettingsPage::_setWidget(bool value)
{
    if (m_settingsAction->isBusy())
        co_return;
    QPointer<SettingsPage> self(this);
    // Must be taken before the next line overwrites the value, as it is what a failed write goes
    // back to.
    const bool previous = m_values.widgetEnabled;
    m_values.widgetEnabled = value;
    _refresh();
    const std::shared_ptr<AppDatabase> db = database();
    if (!db)
        co_return;
    // The task captures the database and the value but not the page, so the write doesn't depend
    // on the page still being there.
    auto run = m_settingsAction->run(this, [db, value]() -> QCoro::Task<> {
        DesktopPreferences preferences(db);
        auto write = preferences.setWidgetEnabled(value);
        co_await std::move(write);
    });
    const bool stored = co_await std::move(run);
    if (stored || !self)
        co_return;
    self->m_values.widgetEnabled = previous;
    self->_refresh();
}

// Works like _setWidget, but the change goes to the runtime and not to the preferences database.
// It needs both a runtime and its setter and ends before changing anything if either is missing.
QCoro::Task<> SettingsPage::_setLaunchAtLogin(bool value)
{
    const std::shared_ptr<SettingsRuntime> runtime = m_deps.runtime;
    if (m_settingsAction->isBusy() || !runtime || !runtime->setLaunchAtLoginEnabled)
        co_return;
    QPointer<SettingsPage> self(this);
    const bool previous = m_values.launchAtLogin;
    m_values.launchAtLogin = value;
    _refresh();
    auto run = m_settingsAction->run(
        this,
        [runtime, value]() -> QCoro::Task<> {
            auto change = runtime->setLaunchAtLoginEnabled(value);
            const bool done = co_await std::move(change);
            // The setter can report failure by returning false without throwing. Turning that into
            // an exception sends both kinds of failure down one path, so run reports it and the
            // switch goes back.
            if (!done)
                throw StateException(QStringLiteral("launch_at_login_failed"));
        },
        [](std::exception_ptr) -> std::optional<QString> { return QStringLiteral("자동 실행 설정을 바꾸지 못했어요."); });
    const bool changed = co_await std::move(run);
    if (changed || !self)
        co_return;
    self->m_values.launchAtLogin = previous;
    self->_refresh();
}

// Runs the check, then reads the resulting state separately, because the awaited check itself
// returns nothing that is used here. The outcome is shown in a snack bar, good news included.
QCoro::Task<> SettingsPage::_checkForUpdates()
{
    const std::shared_ptr<SettingsRuntime> runtime = m_deps.runtime;
    if (!runtime || !runtime->checkForUpdates)
        co_return;
    QPointer<SettingsPage> self(this);
    // The same wording as the error case of settingsUpdateCheckMessage. This one covers a check
    // that throws, the other a check that ends normally and records an error, so a change of text
    // belongs in both places.
    const QString failed = QStringLiteral("업데이트 정보를 확인하지 못했어요. 잠시 후 다시 시도해 주세요.");
    try {
        auto check = runtime->checkForUpdates(true);
        co_await std::move(check);
    } catch (...) {
        qCWarning(lcSettings) << "Update check failed:" << errorText(std::current_exception());
        // The failure is logged in any case, but the message needs a page to appear on, and the
        // page may have been closed during the check.
        if (self)
            showErrorSnack(self, failed);
        co_return;
    }
    if (!self)
        co_return;
    // Without an updateState callback a default state is used, so the message follows from that
    // struct's initial values.
    const SettingsUpdateState state = runtime->updateState ? runtime->updateState() : SettingsUpdateState{};
    showErrorSnack(self, settingsUpdateCheckMessage(state));
    // The check may have brought in the current version, which the update row shows as its
    // subtitle.
    self->_refresh();
}

// Asks first and signs out only on a clear yes. The page and the coordinator are both watched
// through QPointers, as either can disappear while the dialog is open.
QCoro::Task<> SettingsPage::_logout()
{
    SessionCoordinator *coordinator = m_deps.coordinator;
    if (!coordinator)
        co_return;
    QPointer<SettingsPage> self(this);
    QPointer<SessionCoordinator> session(coordinator);
    DModalOptions options;
    options.showClose = false;
    auto ask = showDModal<bool>(
        this, QStringLiteral("로그아웃할까요?"),
        [](ModalOverlay &dialog) {
            // The button callbacks go through a QPointer, so a press that comes after the dialog
            // has been destroyed is ignored.
            QPointer<ModalOverlay> d(&dialog);
            DModalParts parts;
            auto *message = new KoreanWordText(QStringLiteral("이 기기에서 다시 로그인해야 해요."), TextRole::bodyMuted);
            message->setObjectName(QStringLiteral("desktop-settings-logout-message"));
            message->setColorOverride(tokens::strongSecondary);
            parts.body = message;
            QWidget *cancel = dAssistiveButton(&dialog, QStringLiteral("취소"), true, [d] {
                if (d)
                    d->pop(std::any(false));
            });
            QWidget *confirm = dDestructiveButton(QStringLiteral("로그아웃"), [d] {
                if (d)
                    d->pop(std::any(true));
            });
            parts.actions = {cancel, confirm};
            return parts;
        },
        options);
    const std::optional<bool> answer = co_await std::move(ask);
    // No answer, as when the dialog closes without either button, counts as a refusal just like
    // "취소".
    if (!answer || !*answer || !self || !session)
        co_return;
    auto run = self->m_accountAction->run(
        self.data(),
        [session, signOut = self->m_deps.signOut]() -> QCoro::Task<> {
            // A sign-out function supplied with the dependencies replaces the standard one
            // entirely; the coordinator is then not called from here.
            if (signOut) {
                auto custom = signOut();
                co_await std::move(custom);
                co_return;
            }
            // Tested again although it was checked after the dialog, since this body runs as a
            // separate task inside the controller.
            if (!session)
                co_return;
            auto standard = session->signOut();
            co_await std::move(standard);
        },
        [](std::exception_ptr) -> std::optional<QString> {
            return QStringLiteral("로그아웃하지 못했어요. 다시 시도해 주세요.");
        });
    // The result isn't needed: no value was changed ahead of time, so there is nothing to put
    // back, and the page isn't touched after this wait.
    co_await std::move(run);
}

} // namespace norvash
