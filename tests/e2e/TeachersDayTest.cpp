// One teacher's day with the program as `norvash` starts it: the real entry
// with its main window, root gate, shell, dialog host, runtime and widget
// windows, against the development service's own program in a process of
// its own. Everything is done through the windows with key and mouse events,
// finding widgets by their object names; each step leaves a picture of the
// window as <build>/screens/e2e-day-<step>.png and a failure names its step.
#include "desktop/DevServiceProcess.h"

#include "account/session/SessionCoordinator.h"
#include "account/session/SttEngineController.h"
#include "api/ApiClient.h"
#include "desktop/root/NorvashApp.h"
#include "desktop/records/AllRecordsList.h"
#include "desktop/records/AllRecordsPage.h"
#include "desktop/calendar/CalendarMonthGrid.h"
#include "desktop/runtime/DesktopRuntime.h"
#include "desktop/shell/DesktopShell.h"
#include "desktop/students/StudentDetailHeader.h"
#include "desktop/widget/QtWidgetWindowHost.h"
#include "domain/xlsx/XlsxCodec.h"
#include "main/AppStart.h"
#include "main/LaunchOptions.h"
#include "platform/InMemorySecureStore.h"
#include "support/ImportFiles.h"
#include "support/RecordsListClicks.h"
#include "support/StoreStartSteps.h"
#include "shared/students/StrengthConcernPane.h"
#include "support/TestPaths.h"
#include "ui/DModal.h"
#include "ui/DsDialog.h"
#include "ui/DialogHost.h"
#include "ui/KitText.h"
#include "ui/KoreanWordText.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QFileInfo>
#include <QDropEvent>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace norvash {
namespace {

using namespace std::chrono_literals;
using test::runCoro;
using test::waitUntil;

// A PC chat export of three messages sent at `at`.
QByteArray dayChatExport(const QDateTime &at)
{
    return test::pcChatExport(
        QStringLiteral("이도윤 엄마"), at,
        {{QStringLiteral("이도윤 엄마"), QStringLiteral("선생님 안녕하세요")},
         {QStringLiteral("이도윤 엄마"), QStringLiteral("도윤이가 요즘 숙제를 잘 해 가서 칭찬을 많이 받았대요")},
         {QStringLiteral("선생님"), QStringLiteral("네 어머님, 도윤이가 수업 시간에도 친구를 잘 도와줘요")}});
}

const QString kDayEmail = QStringLiteral("homeroom-day@school.kr");
const QString kDayPassword = QStringLiteral("day-s3cr3t-pass");

// The service's password checks and the account's first passes take many
// seconds in a sanitizer build on a loaded machine.
constexpr auto kSlow = 90s;

class TeachersDayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(files.isValid());
        installDesktopProgramServices();
    }

    void TearDown() override
    {
        // As at the end of the program: nothing queued runs after this.
        started.reset();
    }

    // The program's own start, with this test's secret store and folder in
    // place of the system's, the service's address, and an exit that ends
    // this run instead of the test program.
    StartSteps steps()
    {
        StartSteps s = test::storeStartSteps(store, baseUrl);
        s.makeClient = [this](std::optional<QString> deviceId, QString url) {
            ApiClientSettings settings = test::storeClientSettings(url, store);
            settings.allowLoopbackHttpTransfers = true;
            return std::make_unique<ApiClient>(std::move(deviceId), settings);
        };
        auto makeCoordinator = s.makeCoordinator;
        s.makeCoordinator = [this, makeCoordinator](ApiClient &client, SttEngineController &stt,
                                                    SessionCoordinatorOptions options) {
            options.supportDirectory = folder.filePath(QStringLiteral("support"));
            return makeCoordinator(client, stt, std::move(options));
        };
        s.makeRuntime = [this](SessionCoordinator &coordinator, bool autostart) {
            DesktopRuntimeDeps deps;
            deps.widgetWindows = std::make_unique<QtWidgetWindowHost>(Clock::system());
            deps.exitApplication = [this](int code) { exitCode = code; };
            deps.applicationSupportFolder = [this] { return folder.filePath(QStringLiteral("install")); };
            deps.temporaryFolder = [this] { return folder.filePath(QStringLiteral("temporary")); };
            return std::make_unique<DesktopRuntime>(coordinator, autostart, std::move(deps));
        };
        return s;
    }

    void startProgram()
    {
        exitCode.reset();
        started = runCoro(startMainWindow(LaunchOptions::parse({QStringLiteral("norvash")}), steps()));
        ASSERT_TRUE(started && started->root);
        mainWindow()->resize(1280, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
    }

    QMainWindow *mainWindow() const { return started->runtime->mainWindow(); }
    SessionCoordinator &session() const { return *started->coordinator; }

    // The shown widget of that name in any window of the program (the main
    // window with its dialogs, the system dialogs, the widget windows).
    // Of several, the one a click would reach (a page's widget under an open
    // dialog is shown too), else the last one.
    template<typename T = QWidget>
    T *shown(const QString &name) const
    {
        T *last = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            QList<T *> found = top->findChildren<T *>(name);
            if (top->objectName() == name)
                if (auto *self = qobject_cast<T *>(top))
                    found.prepend(self);
            for (T *widget : found)
                if (widget->isVisible()) {
                    if (reachable(widget))
                        return widget;
                    last = widget;
                }
        }
        return last;
    }
    bool appears(const QString &name, std::chrono::milliseconds limit = 30s) const
    {
        return waitUntil([this, &name] { return shown(name) != nullptr; }, limit);
    }
    // Clicks the shown widget of that name; false when there is none or it is disabled.
    bool click(const QString &name) { return press(shown(name)); }
    bool clickWhenShown(const QString &name, std::chrono::milliseconds limit = 30s)
    {
        const bool ready = waitUntil([this, &name] {
            QWidget *target = shown(name);
            if (target && target->isEnabled() && !reachable(target))
                scrollTo(target);
            return reachable(target);
        }, limit);
        if (!ready) {
            QWidget *target = shown(name);
            QWidget *under = target ? underPointer(target) : nullptr;
            std::fprintf(stderr, "cannot press %s: %s; under the pointer %s %s\n", qPrintable(name),
                         !target ? "not shown" : !target->isEnabled() ? "disabled" : "covered",
                         under ? under->metaObject()->className() : "-", under ? qPrintable(under->objectName()) : "");
        }
        return ready && click(name);
    }
    // Types into the shown line edit of that name, replacing what it held.
    bool type(const QString &name, const QString &text)
    {
        auto *edit = shown<QLineEdit>(name);
        if (!edit)
            return false;
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        return true;
    }
    // Presses a widget found some other way.
    // As a mouse does, the click at the target's centre reaches the widget on
    // top there: the deepest child, or whatever covers the target (a dialog's
    // barrier), in which case the target was not pressed.
    static QWidget *underPointer(QWidget *target)
    {
        QWidget *window = target->window();
        QWidget *under = window->childAt(target->mapTo(window, target->rect().center()));
        return under ? under : window;
    }
    // Whether a click at the target's centre would reach it: shown, enabled,
    // and not covered (by a dialog's barrier, a message at the window's foot).
    static bool reachable(QWidget *target)
    {
        if (!target || !target->isVisible() || !target->isEnabled())
            return false;
        QWidget *under = underPointer(target);
        return under == target || target->isAncestorOf(under);
    }
    // Scrolls every scroll area around the widget so that it shows, as a
    // teacher scrolls to what she wants to press.
    static void scrollTo(QWidget *target)
    {
        // Laid out first, so the scroll areas know where it is.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (QWidget *at = target ? target->parentWidget() : nullptr; at; at = at->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(at))
                area->ensureWidgetVisible(target, 8, 8);
        QCoreApplication::processEvents();
    }
    static bool press(QWidget *target)
    {
        // Given a moment to settle, as a screen still drawing itself is.
        const QPointer<QWidget> guard(target);
        waitUntil([&guard] {
            if (guard && guard->isVisible() && !reachable(guard))
                scrollTo(guard);
            return reachable(guard);
        }, 5s);
        target = guard.data();
        if (!reachable(target)) {
            QWidget *under = target && target->isVisible() ? underPointer(target) : nullptr;
            const QPoint at = target && target->isVisible() ? target->mapTo(target->window(), target->rect().center()) : QPoint();
            std::fprintf(stderr, "cannot press %s %s: %s; under the pointer at %d,%d %s %s\n",
                         target ? target->metaObject()->className() : "-", target ? qPrintable(target->objectName()) : "",
                         !target || !target->isVisible() ? "not shown" : !target->isEnabled() ? "disabled" : "covered",
                         at.x(), at.y(), under ? under->metaObject()->className() : "-",
                         under ? qPrintable(under->objectName()) : "");
            return false;
        }
        QWidget *receiver = underPointer(target);
        if (qEnvironmentVariableIsSet("NORVASH_E2E_TRACE"))
            std::fprintf(stderr, "press %s %s -> %s %s\n", target->metaObject()->className(), qPrintable(target->objectName()),
                         receiver->metaObject()->className(), qPrintable(receiver->objectName()));
        QWidget *window = target->window();
        const QPoint at = target->mapTo(window, target->rect().center());
        QTest::mouseClick(receiver, Qt::LeftButton, {}, receiver->mapFrom(window, at));
        return true;
    }
    // A file dropped on the main window, as from the file manager, once the
    // window takes drops (not while an import still runs); false when it
    // never did.
    bool dropFile(const QString &path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QWidget *window = mainWindow();
        const QPoint at(window->width() / 2, window->height() / 2);
        const bool entered = waitUntil([&] {
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &enter);
            if (enter.isAccepted())
                return true;
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(window, &leave);
            return false;
        }, kSlow);
        if (!entered)
            return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &drop);
        return drop.isAccepted();
    }
    // Clicks the shown widget whose name starts so (a select's rows are
    // named by their labels).
    bool clickStartingWith(const QString &prefix)
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible())
                for (QWidget *found : top->findChildren<QWidget *>())
                    if (found->isVisible() && found->objectName().startsWith(prefix))
                        return press(found);
        return false;
    }
    // The shell's page on top of its section: a pushed page, else the section's.
    QWidget *topPage() const
    {
        auto *shell = started->root->findChild<DesktopShell *>();
        return shell ? shell->topPage() : nullptr;
    }
    int pushedPages() const
    {
        auto *shell = started->root->findChild<DesktopShell *>();
        return shell ? shell->pushedPageCount() : 0;
    }
    // Text committed by an input method (Korean does not come as key presses).
    static void commitText(QWidget *target, const QString &text)
    {
        target->setFocus();
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(target, &event);
    }
    int dialogs() const { return DialogHost::of(mainWindow())->count(); }
    // The title of the main window's topmost kit dialog, or "".
    QString topDialogTitle() const
    {
        ModalOverlay *top = DialogHost::of(mainWindow())->top();
        auto *card = top ? qobject_cast<DModalCard *>(top->card()) : nullptr;
        return card && card->titleText() ? card->titleText()->text() : QString();
    }
    // Escape where the keyboard is: in the topmost dialog when one is open.
    void pressEscape()
    {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : mainWindow();
        if (ModalOverlay *top = DialogHost::of(mainWindow())->top(); top && !top->isAncestorOf(target))
            target = top;
        QTest::keyClick(target, Qt::Key_Escape);
    }
    // Picks `option` in the kit select dialog titled `title` that is open.
    bool chooseInSelect(const QString &title, const QString &option)
    {
        if (!waitUntil([&] { return topDialogTitle() == title; }))
            return false;
        ModalOverlay *dialog = DialogHost::of(mainWindow())->top();
        if (!press(dialog->card()->findChild<QWidget *>(option)))
            return false;
        // The choice applies once the dialog has gone.
        const QPointer<ModalOverlay> closing(dialog);
        return waitUntil([&closing] { return !closing; });
    }
    // The system's save dialog: the path typed into its name field, accepted.
    bool saveInSaveDialog(const QString &path)
    {
        if (!appears(QStringLiteral("save-dialog"), kSlow))
            return false;
        auto *dialog = shown<QFileDialog>(QStringLiteral("save-dialog"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        commitText(name, path);
        shootWindow(dialog, QStringLiteral("save-dialog"));
        QTest::keyClick(name, Qt::Key_Return);
        return waitUntil([this] { return shown(QStringLiteral("save-dialog")) == nullptr; });
    }
    // Presses the row of the students page's roster with that name.
    bool openStudent(const QString &name)
    {
        auto *list = shown<QAbstractItemView>(QStringLiteral("students-roster-list"));
        if (!list)
            return false;
        QAbstractItemModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(Qt::UserRole + 3).toString() != name)
                continue;
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            return waitUntil([this, &name] {
                auto *shownName = shown<ElidedText>(QStringLiteral("student-detail-name"));
                return shownName && shownName->text().contains(name);
            });
        }
        return false;
    }
    // Taps the calendar's cell of `day`, moving to the next month first when
    // the shown one does not hold it; false when no cell of it came.
    bool showCalendarDay(QDate day)
    {
        for (int month = 0; month < 2; ++month) {
            auto *grid = shown<CalendarMonthGrid>(QStringLiteral("calendar-month-grid"));
            if (!grid)
                return false;
            if (const std::optional<CalendarCellGeometry> cell = grid->cellOf(day)) {
                QTest::mouseClick(grid->weeks(), Qt::LeftButton, {}, cell->mark.center().toPoint());
                QTest::qWait(200);
                return true;
            }
            if (!click(QStringLiteral("calendar-next-month-button")))
                return false;
            QTest::qWait(200);
        }
        return false;
    }
    // The texts of every shown widget of that name (labels and kit texts).
    QStringList textsOf(const QString &name) const
    {
        QStringList texts;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible())
                for (QWidget *found : top->findChildren<QWidget *>(name))
                    if (found->isVisible()) {
                        if (auto *label = qobject_cast<QLabel *>(found))
                            texts.append(label->text());
                        else if (auto *kit = qobject_cast<KoreanWordText *>(found))
                            texts.append(kit->text());
                        else if (auto *elided = qobject_cast<ElidedText *>(found))
                            texts.append(elided->text());
                        else
                            texts.append(found->accessibleName());
                    }
        return texts;
    }
    // The text pdftotext reads from a PDF file.
    static QString pdfText(const QString &path)
    {
        QProcess reader;
        reader.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        if (!reader.waitForFinished(60'000))
            return QString();
        return QString::fromUtf8(reader.readAllStandardOutput());
    }
    // The text of the PDF being saved at `path` once a reader finds any (it
    // is written whole by then); empty when none came in time.
    static QString savedPdfText(const QString &path)
    {
        QString text;
        waitUntil([&] {
            text = QFileInfo(path).size() > 0 ? pdfText(path) : QString();
            return !text.isEmpty();
        }, kSlow);
        return text;
    }
    AllRecordsPage *recordsPage() const
    {
        auto *page = started->root->findChild<AllRecordsPage *>();
        return page && page->isVisible() ? page : nullptr;
    }
    // Opens the record of the "기록" list that `matches`, by a click on its card.
    bool openListedRecord(const std::function<bool(const RecordQueryItem &)> &matches)
    {
        AllRecordsPage *page = recordsPage();
        if (!page)
            return false;
        AllRecordsListModel *model = page->listModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const RecordQueryItem *item = model->itemAt(row);
            if (!item || !matches(*item))
                continue;
            if (!test::clickRecordsListRow(*page, row))
                return false;
            return appears(QStringLiteral("desktop-record-detail"));
        }
        return false;
    }
    bool noDialogs(std::chrono::milliseconds limit = 30s) const
    {
        return waitUntil([this] { return dialogs() == 0; }, limit);
    }
    // Presses a section of the sidebar ("desktop-nav-<index>").
    bool openSection(int index)
    {
        const QString name = QStringLiteral("desktop-nav-") + QString::number(index);
        return clickWhenShown(name);
    }

    // The system's open dialog: the file typed into its name field, accepted.
    bool chooseInOpenDialog(const QString &path)
    {
        if (!appears(QStringLiteral("open-dialog")))
            return false;
        auto *dialog = shown<QFileDialog>(QStringLiteral("open-dialog"));
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        commitText(name, path);
        QTest::keyClick(name, Qt::Key_Return);
        return waitUntil([this] { return shown(QStringLiteral("open-dialog")) == nullptr; });
    }

    void shootWindow(QWidget *window, const QString &step)
    {
        const QString folderPath = test::screensDir();
        QDir().mkpath(folderPath);
        window->grab().save(QDir(folderPath).filePath(QStringLiteral("e2e-day-%1.png").arg(step)));
    }
    void shoot(const QString &step)
    {
        const QString folderPath = test::screensDir();
        QDir().mkpath(folderPath);
        mainWindow()->grab().save(QDir(folderPath).filePath(QStringLiteral("e2e-day-%1.png").arg(step)));
        lastShot = step;
    }
    // What shows at a failed step, for whoever reads the failure.
    void writeShownWidgets(const QString &step)
    {
        QFile out(QDir(test::screensDir()).filePath(QStringLiteral("e2e-day-%1-widgets.txt").arg(step)));
        if (!out.open(QIODevice::WriteOnly))
            return;
        QTextStream stream(&out);
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            stream << "window " << top->metaObject()->className() << " " << top->objectName() << "\n";
            for (QWidget *child : top->findChildren<QWidget *>())
                if (child->isVisible() && !child->objectName().isEmpty())
                    stream << "  " << child->metaObject()->className() << " " << child->objectName() << " "
                           << child->accessibleName() << "\n";
        }
    }

    // Runs one step of the day; a failure in it ends the day with its name.
    bool step(const QString &name, const std::function<void()> &body)
    {
        if (HasFatalFailure())
            return false;
        const auto began = std::chrono::steady_clock::now();
        body();
        // A step that showed what it names at its own moment keeps that picture.
        if (started && started->runtime && lastShot != name)
            shoot(name);
        if (HasFatalFailure()) {
            writeShownWidgets(name);
            ADD_FAILURE() << "The day stopped at step \"" << name.toStdString() << "\"";
            return false;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        std::fprintf(stderr, "step %s: %lld ms\n", qPrintable(name), static_cast<long long>(took.count()));
        return true;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(files.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    std::shared_ptr<InMemorySecureStore> store = std::make_shared<InMemorySecureStore>();
    QTemporaryDir folder;
    QTemporaryDir files;
    QString baseUrl;
    std::optional<int> exitCode;
    QString lastShot;
    std::unique_ptr<StartedApp> started;
};

TEST_F(TeachersDayTest, ATeachersDayRunsEndToEndAndSurvivesARestart)
{
    const auto dayBegan = std::chrono::steady_clock::now();
    const QDate reservationDay = QDate::currentDate().addDays(1);
    // The drafts stream in pieces far enough apart to be seen.
    test::DevServiceProcess service({QStringLiteral("--ai-delay-ms"), QStringLiteral("100")});
    baseUrl = service.baseUrl();
    ASSERT_FALSE(baseUrl.isEmpty()) << "the development service did not start";

    step(QStringLiteral("sign-up"), [&] {
        startProgram();
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-email-signup")));
        ASSERT_TRUE(appears(QStringLiteral("desktop-signup-email")));
        ASSERT_TRUE(type(QStringLiteral("desktop-signup-email"), kDayEmail));
        ASSERT_TRUE(click(QStringLiteral("desktop-email-signup-submit")));
        const QString code = service.valueAfter(QStringLiteral("sign-up code for"), kDayEmail);
        ASSERT_FALSE(code.isEmpty()) << "no code printed";
        ASSERT_TRUE(appears(QStringLiteral("desktop-signup-code"), kSlow));
        ASSERT_TRUE(type(QStringLiteral("desktop-signup-code"), code));
        ASSERT_TRUE(type(QStringLiteral("desktop-signup-password"), kDayPassword));
        ASSERT_TRUE(type(QStringLiteral("desktop-signup-confirmation"), kDayPassword));
        ASSERT_TRUE(click(QStringLiteral("desktop-email-signup-submit")));
        ASSERT_TRUE(waitUntil([this] { return session().status() == SessionStatus::signedIn; }, kSlow));
    });
    step(QStringLiteral("consent"), [&] {
        ASSERT_TRUE(appears(QStringLiteral("consent-agree"), kSlow));
        ASSERT_TRUE(click(QStringLiteral("consent-all")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("consent-agree")));
        ASSERT_TRUE(appears(QStringLiteral("desktop-nav-0"), kSlow));
    });
    step(QStringLiteral("roster"), [&] {
        ASSERT_TRUE(openSection(1));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("students-empty-roster-import-button")));
        ASSERT_TRUE(appears(QStringLiteral("roster-import-field")));
        // Pasted as from a spreadsheet: number, tab, name.
        QApplication::clipboard()->setText(QStringLiteral("1\t김하늘\n2\t이도윤\n"));
        auto *field = shown<QPlainTextEdit>(QStringLiteral("roster-import-field"));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(clickWhenShown(QStringLiteral("roster-import-save")));
        ASSERT_TRUE(noDialogs());
        ASSERT_TRUE(appears(QStringLiteral("students-roster-list")));

        // The whole class from a workbook, through the system's open dialog.
        const QString workbook = writeFile(
            QStringLiteral("우리반 명부.xlsx"),
            XlsxCodec::encodeRows({{QStringLiteral("번호"), QStringLiteral("이름")},
                                   {qint64(1), QStringLiteral("김하늘")},
                                   {qint64(2), QStringLiteral("이도윤")},
                                   {qint64(3), QStringLiteral("박서준")},
                                   {qint64(4), QStringLiteral("최민지")}}));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("students-roster-import-button")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("roster-import-pick")));
        ASSERT_TRUE(chooseInOpenDialog(workbook));
        ASSERT_TRUE(appears(QStringLiteral("roster-import-preview")));
        shoot(QStringLiteral("roster-file"));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("roster-import-save")));
        ASSERT_TRUE(noDialogs());
    });
    step(QStringLiteral("text-entry"), [&] {
        ASSERT_TRUE(openSection(2));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-record-write-button")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-write-counsel")));
        ASSERT_TRUE(appears(QStringLiteral("desktop-text-entry-page"), kSlow));
        ASSERT_TRUE(noDialogs());
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-text-entry-student")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("김하늘 · 1번")));
        ASSERT_TRUE(noDialogs());
        auto *raw = shown<QPlainTextEdit>(QStringLiteral("desktop-text-entry-raw"));
        ASSERT_NE(raw, nullptr);
        commitText(raw, QStringLiteral("하늘이 팔에 멍이 들어 있어 물어보니 집에서 맞았다고 했다. "
                                            "하늘이가 쉬는 시간에 친구와 다툰 일로 속상해했다. "
                                            "하늘이는 모둠 활동에서 친구를 잘 도와주었다. "
                                            "하늘이와 매일 아침 일기를 쓰기로 약속했다."));
        ASSERT_TRUE(click(QStringLiteral("desktop-text-entry-ai")));
        ASSERT_TRUE(appears(QStringLiteral("ai-draft-options")));
        // The service's suggested topics, or 학업 when it suggests none.
        if (!waitUntil([this] {
                auto *submit = shown(QStringLiteral("ai-draft-options-submit"));
                return submit && submit->isEnabled();
            }, 5s))
            ASSERT_TRUE(click(QStringLiteral("ai-draft-topic-academic")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("ai-draft-options-submit")));
        // Pieces show while the rest still comes.
        ASSERT_TRUE(waitUntil([this] {
            auto *draft = shown<QPlainTextEdit>(QStringLiteral("desktop-text-entry-draft"));
            return draft && !draft->toPlainText().isEmpty();
        }, kSlow));
        shoot(QStringLiteral("text-entry-streaming"));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-text-entry-save"), kSlow));
        ASSERT_TRUE(waitUntil([this] { return !shown(QStringLiteral("desktop-text-entry-page")); }, kSlow));
    });
    step(QStringLiteral("chat-import"), [&] {
        const QString chat = writeFile(QStringLiteral("KakaoTalk_Chat_이도윤 엄마.txt"),
                                       dayChatExport(QDateTime::currentDateTime().addSecs(-600)));
        ASSERT_TRUE(dropFile(chat));
        ASSERT_TRUE(appears(QStringLiteral("import-preview-save"), kSlow));
        // The conversation goes to the mother's child, found by the name.
        ASSERT_TRUE(waitUntil([this] {
            QWidget *field = shown(QStringLiteral("import-student-field"));
            QWidget *value = field ? field->findChild<QWidget *>(QStringLiteral("ds-dialog-field")) : nullptr;
            return value && value->accessibleName().contains(QStringLiteral("이도윤"));
        }, kSlow));
        shoot(QStringLiteral("chat-review"));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("import-preview-save"), kSlow));
        ASSERT_TRUE(waitUntil([this] { return pushedPages() == 0; }, kSlow));
    });
    step(QStringLiteral("call-import"), [&] {
        const QString call = QDir(files.path()).filePath(
            QStringLiteral("엄마_%1.wav").arg(QDateTime::currentDateTime().addSecs(-300).toString(QStringLiteral("yyMMdd_HHmmss"))));
        ASSERT_TRUE(test::writeToneCall(call)) << "sox is missing; run scripts/setup.sh";
        ASSERT_TRUE(dropFile(call));
        ASSERT_TRUE(appears(QStringLiteral("call-import-save"), kSlow));
        shoot(QStringLiteral("call-dialog"));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("call-import-save")));
        ASSERT_TRUE(noDialogs(kSlow));
    });
    step(QStringLiteral("photo-import"), [&] {
        QImage photo(640, 480, QImage::Format_RGB32);
        photo.fill(QColor(0xF0, 0xE6, 0xD2));
        const QString path = QDir(files.path()).filePath(QStringLiteral("알림장.png"));
        ASSERT_TRUE(photo.save(path));
        ASSERT_TRUE(dropFile(path));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("pending-import-review"), kSlow));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("import-preview-save"), kSlow));
        ASSERT_TRUE(waitUntil([this] { return pushedPages() == 0; }, kSlow));
    });
    QString recordNumberOfTheNote;
    const auto isTheNote = [](const RecordQueryItem &item) {
        return item.studentNames.contains(QStringLiteral("김하늘")) && item.captureSource == u"typed";
    };
    step(QStringLiteral("evidence"), [&] {
        ASSERT_TRUE(openSection(2));
        ASSERT_TRUE(waitUntil([this] { return recordsPage() && recordsPage()->shownItems().size() >= 4; }, kSlow));
        ASSERT_TRUE(openListedRecord(isTheNote));
        // The service extracted the note by itself after its sync; each item
        // the teacher confirms ("맞아요").
        ASSERT_TRUE(appears(QStringLiteral("m2-evidence-confirm"), kSlow)) << "no evidence came";
        const auto pending = [this] {
            QList<QWidget *> items;
            for (QWidget *item : shown(QStringLiteral("desktop-record-detail"))->findChildren<QWidget *>(QStringLiteral("m2-evidence-item")))
                if (item->isVisible())
                    if (auto *status = item->findChild<QWidget *>(QStringLiteral("m2-evidence-status"));
                        status && status->accessibleName() == QStringLiteral("검토 전"))
                        items.append(item);
            return items;
        };
        for (int left = int(pending().size()); left > 0; --left) {
            QWidget *item = pending().constFirst();
            ASSERT_TRUE(press(item->findChild<QWidget *>(QStringLiteral("m2-evidence-confirm"))));
            ASSERT_TRUE(waitUntil([&] { return int(pending().size()) < left; }, kSlow));
        }
    });
    step(QStringLiteral("record-detail"), [&] {
        ASSERT_TRUE(appears(QStringLiteral("desktop-record-detail-number"), kSlow)) << "no record number";
        recordNumberOfTheNote = textsOf(QStringLiteral("desktop-record-detail-number")).value(0);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{4}$")).match(recordNumberOfTheNote).hasMatch())
            << recordNumberOfTheNote.toStdString();
        EXPECT_TRUE(shown(QStringLiteral("desktop-record-detail-sections")));
        EXPECT_TRUE(shown(QStringLiteral("m2-summary-text")));
    });
    step(QStringLiteral("revision-history"), [&] {
        ASSERT_TRUE(click(QStringLiteral("desktop-record-detail-history")));
        ASSERT_TRUE(waitUntil([this] { return topDialogTitle() == QStringLiteral("수정 이력"); }));
        QTest::qWait(300);
        shoot(QStringLiteral("revision-history"));
        pressEscape();
        ASSERT_TRUE(waitUntil([this] { return topDialogTitle() != QStringLiteral("수정 이력"); }));
        pressEscape();
        ASSERT_TRUE(noDialogs());
    });

    step(QStringLiteral("students"), [&] {
        ASSERT_TRUE(openSection(1));
        ASSERT_TRUE(waitUntil([this] { return openStudent(QStringLiteral("김하늘")); }));
        // The note is on the timeline; the strengths and concerns of the term
        // come from its reviewed evidence; the promise it held is suggested.
        ASSERT_TRUE(appears(QStringLiteral("student-timeline-cards"), kSlow));
        ASSERT_TRUE(appears(QStringLiteral("strength-concern-bars"), kSlow)) << "the strengths and concerns stay empty";
        EXPECT_TRUE(waitUntil([this] { return !textsOf(QStringLiteral("strength-concern-bucket-label")).isEmpty(); }, kSlow))
            << "no bucket with evidence";
        // The header's strengths are the ones under the competencies.
        const auto strengths = [this] {
            auto *kpi = shown<StudentKpi>(QStringLiteral("student-kpi-strengths"));
            qsizetype underCompetencies = 0;
            if (QWidget *bars = shown(QStringLiteral("strength-concern-bars")))
                for (auto *bar : bars->findChildren<StrengthCompetencyBar *>())
                    underCompetencies += bar->count();
            return std::pair{kpi ? kpi->valueText() : QString(), QString::number(underCompetencies)};
        };
        EXPECT_TRUE(waitUntil([&] { return strengths().first == strengths().second && strengths().second != u"0"; }, kSlow))
            << "강점 " << strengths().first.toStdString() << ", under the competencies " << strengths().second.toStdString();
        EXPECT_TRUE(appears(QStringLiteral("promise-pane")));
        EXPECT_TRUE(appears(QStringLiteral("methodology-guidance-title"), kSlow)) << "no 확인 안내 for the bruise";
        QTest::qWait(500);
        shoot(QStringLiteral("students"));
        // Further down the same page.
        QWidget *pane = shown(QStringLiteral("strength-concern-pane"));
        for (QWidget *at = pane; at; at = at->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(at)) {
                area->ensureWidgetVisible(pane);
                break;
            }
        QTest::qWait(200);
        shoot(QStringLiteral("students-strengths"));
    });
    step(QStringLiteral("preparation-card"), [&] {
        ASSERT_TRUE(clickWhenShown(QStringLiteral("student-preparation")));
        ASSERT_TRUE(appears(QStringLiteral("preparation-card"), kSlow));
        ASSERT_TRUE(waitUntil([this] { return !textsOf(QStringLiteral("preparation-title")).isEmpty(); }, kSlow));
        QTest::qWait(300);
        const QStringList titles = textsOf(QStringLiteral("preparation-title"));
        EXPECT_FALSE(titles.contains(QStringLiteral("내용 없음"))) << titles.join(u'|').toStdString();
        shoot(QStringLiteral("preparation-card"));
        const int before = pushedPages();
        pressEscape();
        if (pushedPages() == before)
            ASSERT_TRUE(click(QStringLiteral("d-page-back")));
        ASSERT_TRUE(waitUntil([this, before] { return pushedPages() < before; }));
    });
    step(QStringLiteral("record-slot"), [&] {
        ASSERT_TRUE(clickWhenShown(QStringLiteral("student-tab-student-record")));
        ASSERT_TRUE(waitUntil([this] {
            return shown(QStringLiteral("record-slot-generate-behavior")) || shown(QStringLiteral("record-slots-setup"));
        }, kSlow));
        if (shown(QStringLiteral("record-slots-setup"))) {
            // The class's school level, once.
            ASSERT_TRUE(clickWhenShown(QStringLiteral("record-school-level-middle")));
            ASSERT_TRUE(clickWhenShown(QStringLiteral("save-record-settings")));
        }
        ASSERT_TRUE(clickWhenShown(QStringLiteral("record-slot-generate-behavior"), kSlow));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("record-slot-generate-submit")));
        // The draft comes from the service's job; the card opens its editor.
        ASSERT_TRUE(waitUntil([this] {
            return shown(QStringLiteral("record-slot-card-behavior")) && !shown(QStringLiteral("record-slot-generate-dialog"));
        }, kSlow));
        // The card opens its editor once the draft is there.
        ASSERT_TRUE(waitUntil([this] {
            if (dialogs() == 0)
                click(QStringLiteral("record-slot-card-behavior"));
            return waitUntil([this] { return shown(QStringLiteral("record-slot-confirm")) != nullptr; }, 2s);
        }, kSlow));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("record-slot-confirm"), kSlow));
        ASSERT_TRUE(appears(QStringLiteral("record-slot-confirm-checklist")));
        // Every statement ticked, one at a time (the list is drawn again after each).
        const auto unticked = [this]() -> DsCheckRow * {
            QWidget *checklist = shown(QStringLiteral("record-slot-confirm-checklist"));
            for (DsCheckRow *row : checklist ? checklist->findChildren<DsCheckRow *>() : QList<DsCheckRow *>())
                if (row->isVisible() && !row->value()
                    && (row->objectName().startsWith(u"record-slot-confirm-statement-")
                        || row->objectName() == u"record-slot-no-school-identity"))
                    return row;
            return nullptr;
        };
        for (int ticks = 0; ticks < 10; ++ticks) {
            DsCheckRow *row = unticked();
            if (!row)
                break;
            QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
            QTest::qWait(50);
        }
        shoot(QStringLiteral("record-slot-checklist"));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("record-slot-confirm-submit")));
        ASSERT_TRUE(waitUntil([this] { return !shown(QStringLiteral("record-slot-confirm-checklist")); }, kSlow));
        shoot(QStringLiteral("record-slot-confirmed"));
        ASSERT_TRUE(waitUntil([this] {
            const QStringList badges = textsOf(QStringLiteral("record-slot-state-badge"));
            return badges == QStringList{QStringLiteral("확정")};
        }, kSlow)) << textsOf(QStringLiteral("record-slot-state-badge")).join(u'|').toStdString();
        QTest::qWait(300);
        shoot(QStringLiteral("record-slot"));
        pressEscape();
        ASSERT_TRUE(noDialogs());
    });
    step(QStringLiteral("calendar"), [&] {
        while (pushedPages() > 0) {
            pressEscape();
            QTest::qWait(200);
            if (pushedPages() > 0)
                click(QStringLiteral("d-page-back"));
            QTest::qWait(200);
        }
        ASSERT_TRUE(openSection(4));
        // On today the reservation proposes the next full hour, or tomorrow
        // from 19:00 on, while the panel stays on today; on another day it
        // proposes that day, whatever the clock says.
        ASSERT_TRUE(showCalendarDay(reservationDay));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("calendar-add-reservation-button")));
        ASSERT_TRUE(waitUntil([this] { return topDialogTitle() == QStringLiteral("상담 예약"); }));
        ASSERT_TRUE(click(QStringLiteral("calendar-reservation-student")));
        ASSERT_TRUE(chooseInSelect(QStringLiteral("학생"), QStringLiteral("이도윤 · 2번")));
        ASSERT_TRUE(waitUntil([this] { return topDialogTitle() == QStringLiteral("상담 예약"); }));
        shoot(QStringLiteral("reservation"));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("calendar-reservation-add")));
        ASSERT_TRUE(noDialogs());
        ASSERT_TRUE(waitUntil([this] { return textsOf(QStringLiteral("calendar-schedule-row-title")).size() >= 1; }, kSlow));
    });
    step(QStringLiteral("excel-import"), [&] {
        const QDate day = QDate::currentDate().addDays(2);
        const QString workbook = writeFile(
            QStringLiteral("상담일정.xlsx"),
            XlsxCodec::encodeRows({{QStringLiteral("날짜"), QStringLiteral("시간"), QStringLiteral("학생 이름"),
                                    QStringLiteral("반"), QStringLiteral("메모")},
                                   {day.toString(QStringLiteral("yyyy-MM-dd")), QStringLiteral("15:00"),
                                    QStringLiteral("박서준"), QStringLiteral("우리 반"), QStringLiteral("진로 상담")},
                                   {day.toString(QStringLiteral("yyyy-MM-dd")), QStringLiteral("16:00"),
                                    QStringLiteral("최민지"), QStringLiteral("우리 반"), QString()}}));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("calendar-excel-import")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("excel-import-pick")));
        ASSERT_TRUE(chooseInOpenDialog(workbook));
        ASSERT_TRUE(waitUntil([this] {
            auto *apply = shown<QPushButton>(QStringLiteral("excel-import-apply"));
            return apply && apply->isEnabled();
        }, kSlow)) << "the workbook was not read";
        shoot(QStringLiteral("excel-import"));
        ASSERT_TRUE(click(QStringLiteral("excel-import-apply")));
        ASSERT_TRUE(appears(QStringLiteral("excel-import-undo"), kSlow));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("d-workspace-close")));
        ASSERT_TRUE(noDialogs());
    });
    step(QStringLiteral("complaint-pdf"), [&] {
        ASSERT_TRUE(openSection(1));
        ASSERT_TRUE(waitUntil([this] { return openStudent(QStringLiteral("김하늘")); }));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("student-complaint-materials")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-create-output"), kSlow));
        ASSERT_TRUE(appears(QStringLiteral("complaint-pdf"), kSlow)) << "the report did not open";
        QTest::qWait(300);
        shoot(QStringLiteral("complaint-report"));
        const QString path = QDir(files.path()).filePath(QStringLiteral("민원 경위.pdf"));
        ASSERT_TRUE(click(QStringLiteral("complaint-pdf")));
        ASSERT_TRUE(saveInSaveDialog(path));
        const QString text = savedPdfText(path);
        ASSERT_FALSE(text.isEmpty()) << "no readable PDF";
        EXPECT_TRUE(text.contains(QStringLiteral("김하늘")));
        pressEscape();
        ASSERT_TRUE(noDialogs());
    });
    step(QStringLiteral("counselling-log"), [&] {
        ASSERT_TRUE(openSection(3));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("open-counsel-pdf")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-journal-row-mode"), kSlow));
        ASSERT_TRUE(chooseInSelect(QStringLiteral("묶는 방식"), QStringLiteral("통합본 1개")));
        const QString path = QDir(files.path()).filePath(QStringLiteral("상담일지.pdf"));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-journal-save-batch")));
        ASSERT_TRUE(saveInSaveDialog(path));
        // Written whole once a reader finds its text.
        const QString text = savedPdfText(path);
        ASSERT_FALSE(text.isEmpty()) << "no readable PDF";
        {
            QFile saved(QDir(test::screensDir()).filePath(QStringLiteral("e2e-day-counselling-log.txt")));
            if (saved.open(QIODevice::WriteOnly))
                saved.write(text.toUtf8());
        }
        QFile head(path);
        head.open(QIODevice::ReadOnly);
        const QByteArray start = head.read(16);
        EXPECT_TRUE(start.startsWith("%PDF-")) << "not a PDF: " << start.toHex().toStdString() << " of " << head.size();
        EXPECT_TRUE(text.contains(QStringLiteral("기록 번호"))) << "no record number row";
        // The record's number as the list shows it ("YYYY-NNNN"); how the
        // reader renders its hyphen is the PDF writer's matter.
        const QString number = recordNumberOfTheNote;
        ASSERT_FALSE(number.isEmpty());
        const QRegularExpression row(QStringLiteral("기록 번호\\s+") + number.left(4) + QStringLiteral(".?") + number.mid(5));
        EXPECT_TRUE(row.match(text).hasMatch()) << number.toStdString() << "\n" << text.left(2000).toStdString();
    });
    step(QStringLiteral("tray-quit"), [&] {
        // Quit with a page pushed and a dialog open over it, as a teacher may.
        ASSERT_TRUE(openSection(2));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-record-write-button")));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-write-counsel")));
        ASSERT_TRUE(appears(QStringLiteral("desktop-text-entry-page"), kSlow));
        ASSERT_TRUE(clickWhenShown(QStringLiteral("desktop-text-entry-student")));
        ASSERT_TRUE(waitUntil([this] { return dialogs() > 0; }));
        started->runtime->onTrayIconPressed(DesktopTrayPress::right);
        ASSERT_TRUE(appears(QStringLiteral("tray-menu")));
        auto *menu = shown<QMenu>(QStringLiteral("tray-menu"));
        QAction *quit = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("종료"))
                quit = action;
        ASSERT_NE(quit, nullptr);
        shootWindow(menu, QStringLiteral("tray-menu"));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(quit).center());
        ASSERT_TRUE(waitUntil([this] { return exitCode.has_value(); }, kSlow));
        EXPECT_EQ(*exitCode, 0);
        // The work the quit left under way ends before the program goes (a
        // process would drop it; here the next start shares the event loop).
        QTest::qWait(1000);
        shoot(QStringLiteral("tray-quit"));
        // The entry ends the event loop and tears the program down.
        started.reset();
        QTest::qWait(200);
    });
    step(QStringLiteral("restart"), [&] {
        startProgram();
        ASSERT_TRUE(appears(QStringLiteral("desktop-nav-0"), kSlow)) << "not signed in again";
        ASSERT_TRUE(openSection(2));
        ASSERT_TRUE(waitUntil([this] { return recordsPage() && recordsPage()->shownItems().size() >= 4; }, kSlow));
        ASSERT_TRUE(openSection(1));
        ASSERT_TRUE(waitUntil([this] { return openStudent(QStringLiteral("최민지")); }, kSlow));
        ASSERT_TRUE(openSection(4));
        ASSERT_TRUE(showCalendarDay(reservationDay));
        EXPECT_TRUE(waitUntil([this] { return !textsOf(QStringLiteral("calendar-schedule-row-title")).isEmpty(); }, kSlow));
    });
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - dayBegan);
    std::fprintf(stderr, "the day took %lld s\n", static_cast<long long>(took.count()));
}

} // namespace
} // namespace norvash
