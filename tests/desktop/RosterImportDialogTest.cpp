#include "RosterImportFixture.h"
#include "TestPageNavigator.h"

#include "desktop/students/StudentsPage.h"
#include "desktop/students/StudentsRosterModel.h"
#include "desktop/students/StudentsRosterColumn.h"
#include "domain/xlsx/XlsxCodec.h"
#include "ui/DSegmentedControl.h"
#include "ui/KoreanWordText.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QDragEnterEvent>
#include <QFile>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <thread>

using namespace norvash;
using namespace norvash::test;

namespace {

// The dialog over the fixture's page, typed into with key events.
class RosterImportDialogTest : public RosterImportTest {
protected:
    void SetUp() override
    {
        RosterImportTest::SetUp();
        OpenFileDialog::setCurrent(&openDialog);
    }
    void TearDown() override
    {
        holdStudentWrites = false;
        RosterImportTest::TearDown();
    }

    // Opens the dialog and waits until it has read the stored roster.
    void open(bool waitForRoster = true)
    {
        RosterImportDialogOptions options;
        options.now = [this] { return store.now(); };
        shown = start(showDesktopRosterImportDialog(page, repos(), std::move(options)));
        ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
        if (waitForRoster) {
            ASSERT_TRUE(waitUntil([this] { return !dialog()->loadingExisting(); }));
        }
        settle();
    }
    _RosterImportDialogState *dialog() const { return find<_RosterImportDialogState>(QStringLiteral("roster-import")); }
    _RosterPasteField *field() const { return dialog()->field(); }

    // Types the lines with key events, Return between them.
    void type(const QStringList &lines)
    {
        field()->setFocus();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(field(), Qt::Key_Return);
            typeText(field(), lines[i]);
        }
        settle();
        EXPECT_TRUE(parsed());
        settle();
    }
    void clearField()
    {
        field()->setFocus();
        QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field(), Qt::Key_Backspace);
        settle();
        EXPECT_TRUE(parsed());
        settle();
    }
    // Pastes the text as the teacher would, through the clipboard.
    void paste(const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        field()->setFocus();
        QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
        settle();
        EXPECT_TRUE(parsed());
        settle();
    }
    void click(QAbstractButton *button)
    {
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // The rename choice shown on the entry of that line, when it is on screen.
    DSegmentedControl *choice(int line) const
    {
        for (auto *control : dialog()->previewList()->findChildren<DSegmentedControl *>(QStringLiteral("roster-import-choice")))
            if (control->property("line").toInt() == line && control->isVisible())
                return control;
        return nullptr;
    }
    // "3번 A · 새로 추가", with " [건너뛰기]" or " [기존 학생 이름 바꾸기]" for the
    // selected segment of an entry that has the selector; every entry of the
    // shown preview, in order.
    QStringList entries() const
    {
        QStringList out;
        QListView *list = dialog()->previewList();
        if (!list || !list->isVisible())
            return out;
        const QAbstractItemModel *model = list->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            QString text = index.data(Qt::DisplayRole).toString() + QStringLiteral(" · ")
                         + index.data(_RosterPreviewModel::StatusRole).toString();
            if (index.data(_RosterPreviewModel::OffersRenameRole).toBool()) {
                QString chosen = _RosterImportAction(index.data(_RosterPreviewModel::ActionRole).toInt())
                                         == _RosterImportAction::renameExisting
                                     ? QStringLiteral("기존 학생 이름 바꾸기")
                                     : QStringLiteral("건너뛰기");
                // On screen the selector itself says which one is chosen.
                if (DSegmentedControl *control = choice(index.data(_RosterPreviewModel::LineRole).toInt())) {
                    QAbstractButton *rename = control->segment(QStringLiteral("rename"));
                    QAbstractButton *skip = control->segment(QStringLiteral("skip"));
                    chosen = rename->isChecked() ? rename->text() : skip->isChecked() ? skip->text() : QString();
                }
                text += QStringLiteral(" [") + chosen + QLatin1Char(']');
            }
            out.append(text);
        }
        return out;
    }
    QAbstractButton *segment(int line, const char *value) const
    {
        DSegmentedControl *control = choice(line);
        return control ? control->segment(QString::fromLatin1(value)) : nullptr;
    }
    QString countText() const
    {
        auto *count = find<KoreanWordText>(QStringLiteral("roster-import-count"));
        return count && count->isVisible() ? count->text() : QString();
    }
    QStringList errorLines() const
    {
        return dialog()->errorList()->isVisible() ? dialog()->errorLines() : QStringList();
    }
    // Waits until the text typed or loaded has been read on the worker.
    bool parsed() const
    {
        return waitUntil([this] { return !dialog()->parsing(); });
    }
    SnackBarHost *messenger() const { return SnackBarHost::of(window.get()); }
    bool showsMessage(const QString &text) const
    {
        return messenger()->isShowingSnack() && messenger()->currentMessage() == text;
    }
    QPushButton *snackAction() const { return messenger()->findChild<QPushButton *>(QStringLiteral("snack-retry")); }
    // Lets the shown message time out.
    void expireMessage()
    {
        clock.advance(std::chrono::milliseconds(4100));
        settle();
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    void drop(const QList<QUrl> &urls)
    {
        QMimeData data;
        data.setUrls(urls);
        QWidget *target = field()->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        settle();
        EXPECT_TRUE(parsed());
        settle();
    }
    bool closed() const { return shown && shown->done; }

    ScriptedOpenFileDialog openDialog;
    QTemporaryDir files;
    std::shared_ptr<Started<bool>> shown;
    std::atomic<bool> holdStudentWrites = false;
};

class RosterImportNoClassTest : public RosterImportDialogTest {
protected:
    RosterImportNoClassTest() { withClass = false; }
};

} // namespace

// The worked example: stored numbers 1, 2 and 5; lines without a number get
// 3, 4 and 6, and "3 C" meets the 3 just given to A.
TEST_F(RosterImportDialogTest, WorkedExamplePreviewInAFixedHeightDialog)
{
    addStudent(QStringLiteral("s1"), QStringLiteral("김민준"), 1);
    addStudent(QStringLiteral("s2"), QStringLiteral("이서연"), 2);
    addStudent(QStringLiteral("s5"), QStringLiteral("박지호"), 5);
    open();
    EXPECT_EQ(dialog()->classId(), QStringLiteral("c1"));
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("명부 가져오기"));
    type({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("3 C"), QStringLiteral("D")});
    EXPECT_EQ(countText(), QStringLiteral("4명을 찾았어요."));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("3번 A · 새로 추가"), QStringLiteral("4번 B · 새로 추가"),
                                      QStringLiteral("3번 C · 번호 겹침 · 3번은 1번째 줄에 먼저 있어요"),
                                      QStringLiteral("6번 D · 새로 추가")}));
    EXPECT_TRUE(dialog()->saveButton()->isEnabled());
    EXPECT_TRUE(errorLines().isEmpty());

    // 68 % of an 800-high window; the foot sits at the card's foot.
    ASSERT_TRUE(waitUntil([this] { return card()->height() == 544; }));
    EXPECT_EQ(card()->width(), 560);
    const QRect foot(dialog()->foot()->mapTo(card(), QPoint(0, 0)), dialog()->foot()->size());
    EXPECT_EQ(card()->height() - foot.bottom() - 1, 32);
    // The preview lies under the field: scrolled to, as the teacher would.
    QScrollBar *upperBar = dialog()->upperScroll()->verticalScrollBar();
    EXPECT_GT(upperBar->maximum(), 0);
    upperBar->setValue(upperBar->maximum());
    settle();
    saveScreen(window.get(), QStringLiteral("roster-import"));

    // A long paste scrolls the upper part; the foot stays where it was.
    QTest::keyClick(field(), Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(field(), Qt::Key_Return);
        typeText(field(), QStringLiteral("학생") + QString::number(i));
    }
    settle();
    EXPECT_EQ(countText(), QStringLiteral("24명을 찾았어요."));
    EXPECT_GT(upperBar->maximum(), 200);
    EXPECT_EQ(QRect(dialog()->foot()->mapTo(card(), QPoint(0, 0)), dialog()->foot()->size()), foot);
    EXPECT_EQ(card()->height(), 544);

    // A smaller window keeps at least 420.
    window->resize(1000, 560);
    ASSERT_TRUE(waitUntil([this] { return card()->height() == 420; }));
}

// The stored roster pasted again skips every line, writes nothing and says
// so; an HTML-looking name is shown as it was typed.
TEST_F(RosterImportDialogTest, StoredRosterPastedAgainWritesNothing)
{
    addStudent(QStringLiteral("s1"), QStringLiteral("김민준"), 1);
    addStudent(QStringLiteral("s2"), QStringLiteral("<b>이서연</b>"), 2);
    open();
    type({QStringLiteral("1 김민준"), QStringLiteral("2 <b>이서연</b>")});
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("1번 김민준 · 이미 있음(건너뜀)"),
                                      QStringLiteral("2번 <b>이서연</b> · 이미 있음(건너뜀)")}));
    const QStringList before = revisions();
    click(dialog()->saveButton());
    ASSERT_TRUE(waitUntil([this] { return closed(); }));
    EXPECT_EQ(shown->value, std::optional<bool>(true));
    EXPECT_TRUE(showsMessage(QStringLiteral("0명 추가, 0명 수정")));
    EXPECT_EQ(revisions(), before);
}

// A collision offers the rename; editing the text afterwards loses the
// choice; the save renames in place and adds the rest; "되돌리기" takes it
// back once.
TEST_F(RosterImportDialogTest, RenameChoiceSaveAndOneUndo)
{
    addStudent(QStringLiteral("s1"), QStringLiteral("김민준"), 1);
    open();
    type({QStringLiteral("1 이서연")});
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("1번 이서연 · 번호 겹침 · 지금 1번은 김민준 [건너뛰기]")}));
    click(segment(1, "rename"));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("1번 이서연 · 번호 겹침 · 지금 1번은 김민준 [기존 학생 이름 바꾸기]")}));
    EXPECT_EQ(dialog()->renameChoices(), (RosterRenameChoices{{1, true}}));

    QTest::keyClick(field(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(field(), Qt::Key_Return);
    typeText(field(), QStringLiteral("최우진"));
    QTest::keyClick(field(), Qt::Key_Return);
    typeText(field(), QStringLiteral("한예림"));
    settle();
    EXPECT_TRUE(dialog()->renameChoices().isEmpty());
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("1번 이서연 · 번호 겹침 · 지금 1번은 김민준 [건너뛰기]"),
                                      QStringLiteral("2번 최우진 · 새로 추가"), QStringLiteral("3번 한예림 · 새로 추가")}));
    click(segment(1, "rename"));
    QScrollBar *upperBar = dialog()->upperScroll()->verticalScrollBar();
    upperBar->setValue(upperBar->maximum());
    settle();
    saveScreen(window.get(), QStringLiteral("roster-import-rename"));

    click(dialog()->saveButton());
    ASSERT_TRUE(waitUntil([this] { return closed(); }));
    EXPECT_TRUE(showsMessage(QStringLiteral("2명 추가, 1명 수정")));
    EXPECT_EQ(snackAction()->text(), QStringLiteral("되돌리기"));
    const std::optional<LocalMirrorRow> renamed = student(QStringLiteral("s1"));
    EXPECT_EQ(text(*renamed, "name"), QStringLiteral("이서연"));
    EXPECT_EQ(text(*renamed, "class_id"), QStringLiteral("c1"));
    EXPECT_EQ(number(*renamed), 1);
    QStringList live;
    for (const LocalMirrorRow &row : students())
        live.append(QString::number(number(row).value_or(0)) + QLatin1Char(' ') + text(row, "name"));
    live.sort();
    EXPECT_EQ(live, (QStringList{QStringLiteral("1 이서연"), QStringLiteral("2 최우진"), QStringLiteral("3 한예림")}));

    click(snackAction());
    ASSERT_TRUE(waitUntil([this] { return showsMessage(QStringLiteral("명부 가져오기를 되돌렸어요.")); }));
    EXPECT_FALSE(snackAction()->isVisible());
    live.clear();
    for (const LocalMirrorRow &row : students())
        live.append(QString::number(number(row).value_or(0)) + QLatin1Char(' ') + text(row, "name"));
    EXPECT_EQ(live, QStringList{QStringLiteral("1 김민준")});
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join(u'\n').toStdString();
}

// Without a class the save makes "우리 반" of the store's school year; a
// failing undo changes nothing, says so, and the class stays either way.
TEST_F(RosterImportNoClassTest, FirstSaveMakesOurClassAndAFailedUndoKeepsIt)
{
    storeNow = QDateTime(QDate(2026, 1, 15), QTime(9, 0));
    open();
    EXPECT_EQ(dialog()->classId(), std::nullopt);
    type({QStringLiteral("정민아"), QStringLiteral("최우진")});
    click(dialog()->saveButton());
    ASSERT_TRUE(waitUntil([this] { return closed(); }));
    EXPECT_TRUE(showsMessage(QStringLiteral("2명 추가, 0명 수정")));
    const QList<LocalMirrorRow> made = classes();
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(text(made[0], "name"), QStringLiteral("우리 반"));
    EXPECT_EQ(made[0].payload.value(QStringLiteral("academic_year")), MirrorValue(qint64(2025)));
    EXPECT_TRUE(made[0].payload.value(QStringLiteral("grade")).isNull());
    QStringList live;
    for (const LocalMirrorRow &row : students()) {
        EXPECT_EQ(text(row, "class_id"), made[0].id);
        live.append(QString::number(number(row).value_or(0)) + QLatin1Char(' ') + text(row, "name"));
    }
    live.sort();
    EXPECT_EQ(live, (QStringList{QStringLiteral("1 정민아"), QStringLiteral("2 최우진")}));

    const QStringList saved = revisions();
    failStudentWriteAfter(2);
    click(snackAction());
    ASSERT_TRUE(waitUntil([this] { return showsMessage(QStringLiteral("되돌리지 못했어요. 다시 시도해 주세요.")); }));
    EXPECT_FALSE(snackAction()->isVisible());
    EXPECT_EQ(revisions(), saved);
    EXPECT_EQ(classes().size(), 1);
}

// March of a new school year with last year's class stored, its 1 and 2
// included: this year's roster meets nothing of last year's, every line is
// added to a new class of this year, and last year's students keep their
// names, ids and class.
TEST_F(RosterImportNoClassTest, ANewSchoolYearStartsANewClass)
{
    runCoro(repos().classes().put(ClassEntity{QStringLiteral("c-2025"), 2025, 3, QStringLiteral("2반")}));
    addStudent(QStringLiteral("old1"), QStringLiteral("김민준"), 1, QStringLiteral("c-2025"));
    addStudent(QStringLiteral("old2"), QStringLiteral("이서연"), 2, QStringLiteral("c-2025"));
    open();
    EXPECT_EQ(dialog()->classId(), std::nullopt);
    type({QStringLiteral("1 하늘"), QStringLiteral("2 바다")});
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("1번 하늘 · 새로 추가"), QStringLiteral("2번 바다 · 새로 추가")}));
    click(dialog()->saveButton());
    ASSERT_TRUE(waitUntil([this] { return closed(); }));
    EXPECT_TRUE(showsMessage(QStringLiteral("2명 추가, 0명 수정")));

    QString made;
    for (const LocalMirrorRow &row : classes())
        if (row.id != u"c-2025") {
            made = row.id;
            EXPECT_EQ(row.payload.value(QStringLiteral("academic_year")), MirrorValue(qint64(2026)));
        }
    ASSERT_FALSE(made.isEmpty());
    QStringList live;
    for (const LocalMirrorRow &row : students())
        live.append(text(row, "class_id") + QLatin1Char(' ') + QString::number(number(row).value_or(0))
                    + QLatin1Char(' ') + text(row, "name"));
    QStringList expected{made + QStringLiteral(" 1 하늘"), made + QStringLiteral(" 2 바다"),
                         QStringLiteral("c-2025 1 김민준"), QStringLiteral("c-2025 2 이서연")};
    live.sort();
    expected.sort();
    EXPECT_EQ(live, expected);
}

// A first line numbered 0 is listed as an error in red and keeps saving
// off; lines that are only a header give no rows.
TEST_F(RosterImportDialogTest, ParseErrorsAndHeaderLines)
{
    open();
    type({QStringLiteral("0 김민준"), QStringLiteral("1 이서연")});
    EXPECT_EQ(errorLines(), QStringList{QStringLiteral("1번째 줄 · 번호는 1 이상이어야 해요.")});
    const QModelIndex line = dialog()->errorList()->model()->index(0, 0);
    EXPECT_EQ(line.data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF, 0x42, 0x42));
    EXPECT_EQ(countText(), QStringLiteral("1명을 찾았어요."));
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());
    QScrollBar *upperBar = dialog()->upperScroll()->verticalScrollBar();
    upperBar->setValue(upperBar->maximum());
    settle();
    saveScreen(window.get(), QStringLiteral("roster-import-errors"));

    clearField();
    type({QStringLiteral("번호\t이름"), QStringLiteral("성명")});
    EXPECT_TRUE(errorLines().isEmpty());
    EXPECT_EQ(countText(), QString());
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());
}

// A save held at the database shows "저장 중" and refuses every way out; a
// fault at its second student leaves no row, not even the new class, and
// keeps the dialog with its text and choice.
TEST_F(RosterImportNoClassTest, SavingRefusesClosingAndAFaultWritesNothing)
{
    instance->statementHook = [this](const QString &sql) {
        if (!sql.startsWith(QLatin1String("INSERT INTO students (")))
            return;
        while (holdStudentWrites)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (++studentWrites == failAtStudentWrite)
            throw std::runtime_error("student write fault");
    };
    open();
    type({QStringLiteral("정민아"), QStringLiteral("최우진"), QStringLiteral("한예림")});
    const QString typed = field()->toPlainText();
    holdStudentWrites = true;
    failStudentWriteAfter(2);
    click(dialog()->saveButton());
    ASSERT_TRUE(waitUntil([this] { return dialog()->saving(); }));
    EXPECT_EQ(dialog()->saveButton()->text(), QStringLiteral("저장 중"));
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());
    EXPECT_FALSE(dialog()->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog()->pickButton()->isEnabled());
    pressEscape();
    clickBarrier();
    settle();
    EXPECT_FALSE(top()->isClosing());
    holdStudentWrites = false;

    ASSERT_TRUE(waitUntil([this] { return showsMessage(QStringLiteral("명부를 저장하지 못했어요. 내용을 확인해 주세요.")); }));
    EXPECT_FALSE(closed());
    EXPECT_FALSE(dialog()->saving());
    EXPECT_EQ(field()->toPlainText(), typed);
    EXPECT_EQ(dialog()->saveButton()->text(), QStringLiteral("미리보기대로 저장"));
    EXPECT_TRUE(dialog()->saveButton()->isEnabled());
    EXPECT_TRUE(classes().isEmpty());
    EXPECT_TRUE(runCoro(repos().all(QStringLiteral("students"), true)).isEmpty());
    EXPECT_TRUE(runCoro(repos().all(QStringLiteral("classes"), true)).isEmpty());
}

// Files from the open dialog and from drops: UTF-8 with a byte-order mark,
// code page 949, undecodable bytes, other and damaged files, and workbooks.
TEST_F(RosterImportDialogTest, FilesFillTheFieldOrSayWhyNot)
{
    open();
    const QString utf8 = writeFile(QStringLiteral("명부.csv"), QByteArray("\xEF\xBB\xBF") + QStringLiteral("번호,이름\n1,정민아\n").toUtf8());
    openDialog.setAnswer({OpenedFile{utf8, std::nullopt}});
    click(dialog()->pickButton());
    ASSERT_TRUE(waitUntil([this] { return field()->toPlainText() == QStringLiteral("1 정민아"); }));
    ASSERT_EQ(openDialog.requests().size(), 1);
    EXPECT_FALSE(openDialog.requests()[0].multiple);
    ASSERT_EQ(openDialog.requests()[0].groups.size(), 1);
    EXPECT_EQ(openDialog.requests()[0].groups[0].label, QStringLiteral("학생 명부"));
    EXPECT_EQ(openDialog.requests()[0].groups[0].extensions,
              (QStringList{QStringLiteral("xlsx"), QStringLiteral("csv"), QStringLiteral("tsv")}));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("1번 정민아 · 새로 추가")});

    clearField();
    // "번호,이름\n1,정민아" in code page 949.
    const QByteArray cp949("\xB9\xF8\xC8\xA3,\xC0\xCC\xB8\xA7\n1,\xC1\xA4\xB9\xCE\xBE\xC6");
    drop({QUrl::fromLocalFile(writeFile(QStringLiteral("cp949.csv"), cp949))});
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아"));

    const QList<std::pair<QUrl, QString>> refused{
        {QUrl::fromLocalFile(writeFile(QStringLiteral("깨짐.csv"), QByteArray("1,\xFF\xFE\x80\xFF"))),
         QStringLiteral("이 CSV는 글자 방식이 달라 읽지 못했어요. 엑셀 파일(.xlsx) 그대로 올리거나 엑셀에서 'CSV UTF-8'로 저장해 주세요.")},
        {QUrl::fromLocalFile(writeFile(QStringLiteral("명부.txt"), QStringLiteral("1 한예림").toUtf8())),
         QStringLiteral("번호와 이름이 있는 명부 파일인지 확인해 주세요.")},
        {QUrl::fromLocalFile(writeFile(QStringLiteral("명부.xlsx"), QByteArray("not a workbook"))),
         QStringLiteral("번호와 이름이 있는 명부 파일인지 확인해 주세요.")},
        {QUrl::fromLocalFile(writeFile(QStringLiteral("빈.csv"), QStringLiteral("번호,이름\n").toUtf8())),
         QStringLiteral("번호와 이름이 있는 명부 파일인지 확인해 주세요.")},
        {QUrl(QStringLiteral("https://example.com/roster.csv")), QStringLiteral("번호와 이름이 있는 명부 파일인지 확인해 주세요.")},
    };
    for (const auto &[url, message] : refused) {
        SCOPED_TRACE(url.toString().toStdString());
        drop({url});
        EXPECT_TRUE(showsMessage(message));
        EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아"));
        expireMessage();
    }

    drop({QUrl::fromLocalFile(utf8), QUrl::fromLocalFile(utf8)});
    EXPECT_TRUE(showsMessage(QStringLiteral("명부 파일은 한 번에 하나만 가져올 수 있어요.")));
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아"));
    expireMessage();

    // Quoted fields as spreadsheets write them; a refused line says why and
    // the other lines are still read.
    drop({QUrl::fromLocalFile(writeFile(QStringLiteral("따옴표.csv"),
                                        QStringLiteral("\"번호\",\"이름\"\r\n\"3\",\"박,똘똘\"\r\n\"-1\",\"마루\"\r\n"
                                                       "\"4\",\"이\r\n서연\"\r\n").toUtf8()))});
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("3 박,똘똘\n-1 마루\n4 이 서연"));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("3번 박똘똘 · 새로 추가"), QStringLiteral("4번 이서연 · 새로 추가")}));
    EXPECT_EQ(errorLines(), QStringList{QStringLiteral("2번째 줄 · 번호는 1 이상이어야 해요.")});
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());

    const QByteArray workbook = XlsxCodec::encodeRows({{QStringLiteral("번호"), QStringLiteral("이름")},
                                                       {QStringLiteral("1.0"), QStringLiteral("정민아")},
                                                       {2.0, QStringLiteral("최우진")}});
    drop({QUrl::fromLocalFile(writeFile(QStringLiteral("명부.XLSX"), workbook))});
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아\n2 최우진"));
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("1번 정민아 · 새로 추가"), QStringLiteral("2번 최우진 · 새로 추가")}));
}

// A number twice in one file: the later line says which line holds it.
TEST_F(RosterImportDialogTest, ANumberTwiceInOneFileNamesTheLineThatHoldsIt)
{
    open();
    drop({QUrl::fromLocalFile(
        writeFile(QStringLiteral("겹침.csv"), QStringLiteral("번호,이름\n28,정민아\n29,최우진\n29,한예림\n").toUtf8()))});
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("28번 정민아 · 새로 추가"), QStringLiteral("29번 최우진 · 새로 추가"),
                                      QStringLiteral("29번 한예림 · 번호 겹침 · 29번은 2번째 줄에 먼저 있어요")}));
    saveScreen(window.get(), QStringLiteral("roster-import-duplicate-number"));
}

// The scroll bar has its own lane beside the instruction, and a pasted
// roster brings its preview into view without the teacher scrolling.
TEST_F(RosterImportDialogTest, PastedRosterShowsItsPreviewClearOfTheScrollBar)
{
    open();
    QStringList lines;
    for (int number = 1; number <= 30; ++number)
        lines.append(QString::number(number) + QStringLiteral(" 학생") + QString::number(number));
    paste(lines.join(u'\n'));
    EXPECT_EQ(countText(), QStringLiteral("30명을 찾았어요."));
    QWidget *viewport = dialog()->upperScroll()->viewport();
    QListView *preview = dialog()->previewList();
    const QRect shown(QPoint(0, 0), viewport->size());
    const QRect list(preview->mapTo(viewport, QPoint(0, 0)), preview->size());
    // The count line and at least three entries are in view.
    const QRect count(find(QStringLiteral("roster-import-count"))->mapTo(viewport, QPoint(0, 0)),
                      find(QStringLiteral("roster-import-count"))->size());
    EXPECT_TRUE(shown.contains(count)) << count.y() << " in " << shown.height();
    EXPECT_GE(shown.bottom() - list.top(), 3 * preview->visualRect(preview->model()->index(0, 0)).height());
    saveScreen(window.get(), QStringLiteral("roster-import-pasted"));

    QScrollBar *bar = dialog()->upperScroll()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    bar->setValue(0);
    settle();
    QWidget *instruction = find(QStringLiteral("roster-import-instruction"));
    const int textRight = instruction->mapTo(card(), QPoint(instruction->width(), 0)).x();
    EXPECT_LE(textRight, bar->mapTo(card(), QPoint(0, 0)).x());
    saveScreen(window.get(), QStringLiteral("roster-import-top"));
}

// A long list of rename choices opens a choice only for the entries on
// screen, also while the list is still being laid out: opening all of them
// held the window for a second at 2,000 choices.
TEST_F(RosterImportDialogTest, OnlyTheChoicesOnScreenAreOpened)
{
    for (int number = 1; number <= 300; ++number)
        addStudent(QStringLiteral("many%1").arg(number), QStringLiteral("기존%1").arg(number), number);
    open();
    QStringList lines;
    for (int number = 1; number <= 300; ++number)
        lines.append(QString::number(number) + QStringLiteral(" 새이름") + QString::number(number));
    paste(lines.join(u'\n'));
    ASSERT_TRUE(waitUntil([this] { return !dialog()->parsing() && dialog()->previewModel()->rowCount() == 300; }));
    QListView *preview = dialog()->previewList();
    const int shown = preview->viewport()->height() / preview->visualRect(preview->model()->index(0, 0)).height() + 2;
    const auto openChoices = [preview] {
        int open = 0;
        for (int row = 0; row < preview->model()->rowCount(); ++row)
            open += preview->isPersistentEditorOpen(preview->model()->index(row, 0)) ? 1 : 0;
        return open;
    };
    EXPECT_GT(openChoices(), 0);
    EXPECT_LE(openChoices(), shown);
    settle();
    EXPECT_LE(openChoices(), shown);
}

// A long paste goes into the field a slice per turn, so the window keeps
// answering: nothing is read or saved until every line is in, the whole
// paste is one undo step, and a key pressed meanwhile lands after it. A long
// file replaces the text the same way and is not read twice.
TEST_F(RosterImportDialogTest, LongPasteGoesInOverSeveralTurnsAsOneEdit)
{
    open();
    type({QStringLiteral("1 정민아")});
    QStringList lines;
    for (int number = 2; number <= 999; ++number)
        lines.append(QString::number(number) + QStringLiteral(" 학생") + QString::number(number));
    const QString pasted = u'\n' + lines.join(u'\n');
    QGuiApplication::clipboard()->setText(pasted);
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(field(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(dialog()->parsing());
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());
    EXPECT_LT(field()->document()->blockCount(), 999);
    QTest::keyClick(field(), Qt::Key_Exclam, Qt::NoModifier);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아") + pasted + u'!');
    ASSERT_TRUE(parsed());
    settle();
    EXPECT_EQ(dialog()->pasteText(), field()->toPlainText());
    EXPECT_EQ(dialog()->previewModel()->rowCount(), 999);

    EXPECT_TRUE(dialog()->saveButton()->isEnabled());
    // The typed mark, then the whole paste.
    QTest::keyClick(field(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아") + pasted);
    QTest::keyClick(field(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(parsed());
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아"));
    EXPECT_EQ(dialog()->previewModel()->rowCount(), 1);

    QByteArray csv;
    for (int number = 1; number <= 999; ++number)
        csv += QByteArray::number(number) + ",이름" + QByteArray::number(number) + '\n';
    drop({QUrl::fromLocalFile(writeFile(QStringLiteral("긴명부.csv"), csv))});
    ASSERT_TRUE(waitUntil([this] { return !dialog()->parsing() && dialog()->previewModel()->rowCount() == 999; }));
    settle();
    EXPECT_EQ(dialog()->pasteText(), field()->toPlainText());
    EXPECT_GE(field()->document()->blockCount(), 999);
    EXPECT_EQ(field()->textCursor().position(), 0);
    EXPECT_FALSE(field()->document()->isUndoAvailable());
    EXPECT_TRUE(dialog()->saveButton()->isEnabled());
}

// Files and pastes beyond a class list are refused whole, naming the limit;
// the field keeps what it had. A name longer than a name can be is a line
// error.
TEST_F(RosterImportDialogTest, RostersBeyondAClassListAreRefused)
{
    open();
    type({QStringLiteral("1 정민아")});
    const QString tooLong = QStringLiteral("명부는 한 번에 10,000줄, 100만 자까지 가져올 수 있어요.");
    const QList<std::pair<QString, QString>> pastes{
        {QStringLiteral("\n2 학생").repeated(10'000), tooLong},
        {QStringLiteral("\n2 ") + QString(u'가').repeated(1'000'000), tooLong},
    };
    for (const auto &[text, message] : pastes) {
        paste(text);
        EXPECT_TRUE(showsMessage(message));
        EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아"));
        expireMessage();
    }
    QByteArray lines;
    for (int i = 0; i < 10'001; ++i)
        lines += "1,가\n";
    QByteArray big(5 * 1024 * 1024, ' ');
    big.prepend("1,가\n");
    const QList<std::pair<QString, QString>> files{
        {writeFile(QStringLiteral("긴명부.csv"), lines), tooLong},
        {writeFile(QStringLiteral("큰명부.csv"), big), QStringLiteral("명부 파일은 4MB까지 가져올 수 있어요.")},
    };
    for (const auto &[path, message] : files) {
        SCOPED_TRACE(path.toStdString());
        drop({QUrl::fromLocalFile(path)});
        EXPECT_TRUE(showsMessage(message));
        EXPECT_EQ(field()->toPlainText(), QStringLiteral("1 정민아"));
        expireMessage();
    }

    clearField();
    type({QStringLiteral("1 ") + QString(u'가').repeated(51), QStringLiteral("2 최우진")});
    EXPECT_EQ(errorLines(), QStringList{QStringLiteral("1번째 줄 · 이름은 50자까지 쓸 수 있어요.")});
    EXPECT_EQ(entries(), QStringList{QStringLiteral("2번 최우진 · 새로 추가")});
}

// While a file hovers the field its ground turns #FEEFE1 and back.
TEST_F(RosterImportDialogTest, HoveringFileTintsTheField)
{
    open();
    EXPECT_EQ(field()->background(), QColor::fromRgba(tokens::white));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(files.filePath(QStringLiteral("a.csv")))});
    QWidget *target = field()->viewport();
    QDragEnterEvent enter(target->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(dialog()->dragging());
    ASSERT_TRUE(waitUntil([this] { return field()->background() == QColor(0xFE, 0xEF, 0xE1); }));
    EXPECT_EQ(field()->outline(), QColor::fromRgba(tokens::primary));
    saveScreen(window.get(), QStringLiteral("roster-import-drag"));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(target, &leave);
    EXPECT_FALSE(dialog()->dragging());
    ASSERT_TRUE(waitUntil([this] { return field()->background() == QColor::fromRgba(tokens::white); }));
}

// Closing: nothing typed (or blanks) closes at once; typed text asks first
// on Escape; "취소" closes at once; the barrier does nothing.
TEST_F(RosterImportDialogTest, ClosingAsksOnlyWhenSomethingWouldBeLost)
{
    open();
    clickBarrier();
    settle();
    EXPECT_FALSE(closed());
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return closed(); }));
    EXPECT_EQ(shown->value, std::optional<bool>(false));

    open();
    type({QStringLiteral("   ")});
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return closed(); }));

    open();
    type({QStringLiteral("1 정민아")});
    clickBarrier();
    settle();
    EXPECT_FALSE(closed());
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("저장 안 하고 닫을까요?"); }));
    click(button(QStringLiteral("취소")));
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_FALSE(closed());
    pressEscape();
    ASSERT_TRUE(waitUntil([this] { return button(QStringLiteral("저장 안 하고 닫기")) != nullptr; }));
    click(button(QStringLiteral("저장 안 하고 닫기")));
    ASSERT_TRUE(waitUntil([this] { return closed(); }));
    EXPECT_EQ(shown->value, std::optional<bool>(false));

    open();
    type({QStringLiteral("1 정민아")});
    click(dialog()->cancelButton());
    ASSERT_TRUE(waitUntil([this] { return closed(); }));
    EXPECT_TRUE(students().isEmpty());
}

// While the stored roster cannot be read the dialog stays loading: no
// preview and no save.
TEST_F(RosterImportDialogTest, UnreadableRosterKeepsLoading)
{
    failClassRead = true;
    open(false);
    type({QStringLiteral("1 정민아")});
    settle();
    EXPECT_TRUE(dialog()->loadingExisting());
    EXPECT_EQ(countText(), QStringLiteral("1명을 찾았어요."));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(find(QStringLiteral("roster-import-loading"))->isVisible());
    EXPECT_FALSE(dialog()->saveButton()->isEnabled());
}

// The students page opens the import from its roster column and, after a
// save, lists the new roster from the reloaded store; without an account
// scope the button does nothing.
TEST_F(RosterImportDialogTest, StudentsPageImportsAndShowsTheNewRoster)
{
    delete page;
    auto *navigator = new test::TestPageNavigator;
    window->layout()->addWidget(navigator);
    auto *inner = new QVBoxLayout(navigator);
    inner->setContentsMargins(0, 0, 0, 0);
    auto *students = new StudentsPage(StudentsPageDeps::forCoordinator(*instance->session, store));
    inner->addWidget(students);
    page = navigator;
    settle();
    click(students->findChild<QPushButton *>(QStringLiteral("students-empty-roster-import-button")));
    ASSERT_TRUE(waitUntil([this] { return dialog() && !dialog()->loadingExisting(); }));
    type({QStringLiteral("1 정민아"), QStringLiteral("2 최우진")});
    click(dialog()->saveButton());
    ASSERT_TRUE(waitUntil([students] { return students->rosterColumn()->model()->rowCount() == 2; }));
    EXPECT_TRUE(showsMessage(QStringLiteral("2명 추가, 0명 수정")));
    QStringList names;
    for (const StudentPtr &student : store.students())
        names.append(student->name);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("정민아"), QStringLiteral("최우진")}));

    // No coordinator: no scope, no dialog.
    auto *bare = new StudentsPage(StudentsPageDeps{nullptr, &store});
    inner->addWidget(bare);
    settle();
    click(bare->findChild<QPushButton *>(QStringLiteral("students-roster-import-button")));
    EXPECT_EQ(dialog(), nullptr);
}
