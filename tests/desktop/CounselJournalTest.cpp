// The counselling journal "상담 일지" over a real account database signed in
// to the development service in this process: its rules, its table and
// filters, the batch export and the actions on one entry.
#include "CounselEntryFixture.h"
#include "support/ProgramRoot.h"

#include "desktop/journal/CounselJournalRules.h"
#include "desktop/journal/CounselJournalTable.h"
#include "desktop/journal/PdfPreviewDialog.h"
#include "desktop/journal/RecordsPage.h"
#include "desktop/records/CoreRecordDetailDialog.h"
#include "platform/PlatformShell.h"
#include "services/DocumentClock.h"
#include "shared/session/SharedSession.h"
#include "ui/DesktopWidgets.h"
#include "ui/KitText.h"

#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>

#include <quazip/quazip.h>

namespace norvash {
namespace {

// Later on the same day as kNow, and inside the semester that the page shows first. Tests step
// back from it with addDays or addSecs to get entries in a known order.
const QDateTime kJournalAt(QDate(2026, 3, 5), QTime(14, 5));

// Fills in just the fields that the filters and labels read. The id, the confirmed flag and the
// texts keep their defaults until a test sets them.
CounselRecordPtr journalEntry(const QString &name, std::optional<QString> studentId, std::optional<int> number,
                              const QDateTime &at, QStringList topics = {}, QString source = QStringLiteral("글 입력"))
{
    auto entry = std::make_shared<CounselRecord>();
    entry->studentName = name;
    entry->studentId = std::move(studentId);
    entry->studentNumber = number;
    entry->occurredAt = at;
    entry->topics = std::move(topics);
    entry->source = std::move(source);
    return entry;
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// filtering.
QStringList journalNames(const QList<CounselRecordPtr> &entries)
{
    QStringList names;
    for (const CounselRecordPtr &entry : entries)
        names.append(entry->studentName);
    return names;
}

// --- rules --------------------------------------------------------------------------

TEST(CounselJournalRulesTest, filtersKeepThePeriodStudentAndTopicAndSortAsAsked)
{
    // The times sit on the edges of the period: the last second of 10 March, the first moment of
    // 11 March, and a day before the start. The two students named 김민준 differ by id and number.
    const QList<CounselRecordPtr> entries{
        journalEntry(QStringLiteral("이서연"), QStringLiteral("st-sy"), 13, QDateTime(QDate(2026, 3, 3), QTime(9, 0)),
                     {QStringLiteral("학업")}),
        journalEntry(QStringLiteral("김민준"), QStringLiteral("st-mj"), 7, QDateTime(QDate(2026, 3, 10), QTime(23, 59, 59)),
                     {QStringLiteral("진로"), QStringLiteral("학업")}),
        journalEntry(QStringLiteral("김민준"), QStringLiteral("st-mj2"), 8, QDateTime(QDate(2026, 3, 11), QTime(0, 0))),
        journalEntry(QStringLiteral("박하늘"), QStringLiteral("st-ph"), 2, QDateTime(QDate(2026, 2, 27), QTime(10, 0))),
    };
    CounselJournalFilter filter;
    // The range covers whole days, whatever time of day it is given. The entry of 3 March 09:00 is
    // kept although the start says 12:00, and the one of 10 March 23:59:59 is kept although the
    // end says 08:00.
    filter.period = RecordPeriodRange::inclusive(QDateTime(QDate(2026, 3, 3), QTime(12, 0)),
                                                 QDateTime(QDate(2026, 3, 10), QTime(8, 0)));
    // Newest first; 10 March keeps its last second, 11 March is out.
    EXPECT_EQ(journalNames(counselJournalSorted(entries, filter)),
              (QStringList{QStringLiteral("김민준"), QStringLiteral("이서연")}));
    // The flag overrides the period, which is still set: the entries of 27 February and 11 March
    // come back without the range being cleared.
    filter.allPeriods = true;
    filter.sort = CounselJournalSort::byStudent;
    // Plain text order: the two students called 김민준 sit together.
    EXPECT_EQ(journalNames(counselJournalSorted(entries, filter)),
              (QStringList{QStringLiteral("김민준"), QStringLiteral("김민준"), QStringLiteral("박하늘"), QStringLiteral("이서연")}));
    // Filters add up. A topic matches anywhere in an entry's list, so 김민준 with 진로 and 학업 counts
    // along with 이서연, which makes two.
    filter.topic = QStringLiteral("학업");
    EXPECT_EQ(counselJournalSorted(entries, filter).size(), 2);
    // The student filter goes by id, so the other 김민준, st-mj2, is left out. The number 7 shows
    // which of the two remained.
    filter.studentId = QStringLiteral("st-mj");
    ASSERT_EQ(counselJournalSorted(entries, filter).size(), 1);
    EXPECT_EQ(counselJournalSorted(entries, filter)[0]->studentNumber, 7);
    // The student has entries but none with this topic, so the result is an empty list.
    filter.topic = QStringLiteral("가정·환경");
    EXPECT_TRUE(counselJournalSorted(entries, filter).isEmpty());
}

TEST(CounselJournalRulesTest, labelsOfPeriodsStudentsCellsAndTheSummary)
{
    const RecordPeriodRange march = RecordPeriodRange::inclusive(QDateTime(QDate(2026, 3, 3), QTime(0, 0)),
                                                                 QDateTime(QDate(2026, 3, 10), QTime(0, 0)));
    // The first case pairs the flag with the custom preset to show that the flag wins. A named
    // preset gives its own name and ignores the range, and a custom one writes the dates without
    // leading zeros.
    const struct {
        bool all;
        RecordPeriodPreset preset;
        QString label;
    } periods[] = {
        {true, RecordPeriodPreset::custom, QStringLiteral("전체")},
        {false, RecordPeriodPreset::semester, QStringLiteral("이번 학기")},
        {false, RecordPeriodPreset::last30Days, QStringLiteral("최근 30일")},
        {false, RecordPeriodPreset::custom, QStringLiteral("3/3~3/10")},
    };
    for (const auto &p : periods)
        EXPECT_EQ(counselJournalPeriodLabel(p.all, p.preset, march), p.label);

    QList<StudentPtr> roster;
    // Twelve students, so the label for the whole class has to show the roster's size. Number 7
    // alone has a distinct name for the lookup by id.
    for (int i = 1; i <= 12; ++i) {
        auto student = std::make_shared<Student>();
        student->id = QStringLiteral("st-%1").arg(i);
        student->number = i;
        student->name = i == 7 ? QStringLiteral("김민준") : QStringLiteral("학생%1").arg(i);
        roster.append(student);
    }
    EXPECT_EQ(counselJournalStudentFilterLabel(roster, std::nullopt), QStringLiteral("전체 학생 (12명)"));
    EXPECT_EQ(counselJournalStudentFilterLabel(roster, QStringLiteral("st-7")), QStringLiteral("김민준 · 7번"));
    // An id that is no longer in the roster falls back to the label for all students, not to an
    // empty one.
    EXPECT_EQ(counselJournalStudentFilterLabel(roster, QStringLiteral("gone")), QStringLiteral("전체 학생 (12명)"));

    // U+2060 is the word joiner. It forbids a line break between the number and 번 in a narrow
    // cell, and it is invisible, so a plain "7번" would not compare equal.
    const QString joined = QStringLiteral("김민준 · 7") + QChar(0x2060) + QStringLiteral("번");
    EXPECT_EQ(counselJournalStudentCell(QStringLiteral("김민준"), 7), joined);
    // Zero is treated like a missing number: the cell shows the name alone, with no separator left
    // over.
    EXPECT_EQ(counselJournalStudentCell(QStringLiteral("김민준"), 0), QStringLiteral("김민준"));
    EXPECT_EQ(counselJournalStudentCell(QStringLiteral("김민준"), std::nullopt), QStringLiteral("김민준"));
    EXPECT_EQ(counselJournalTopicCell({}), QStringLiteral("—"));
    EXPECT_EQ(counselJournalTopicCell({QStringLiteral("학업"), QStringLiteral("진로")}), QStringLiteral("학업, 진로"));
    // The stored source 글 입력 is shown under another name, while 녹음 is shown as it is stored.
    EXPECT_EQ(counselJournalInputCell(QStringLiteral("글 입력")), QStringLiteral("직접 작성"));
    EXPECT_EQ(counselJournalInputCell(QStringLiteral("녹음")), QStringLiteral("녹음"));

    // Entries without a student id are told apart by name and number.
    const QList<CounselRecordPtr> entries{
        journalEntry(QStringLiteral("김민준"), QStringLiteral("st-7"), 7, kJournalAt),
        journalEntry(QStringLiteral("김민준"), QStringLiteral("st-7"), 7, kJournalAt),
        journalEntry(QStringLiteral("옛학생"), std::nullopt, std::nullopt, kJournalAt),
        journalEntry(QStringLiteral("다른학생"), std::nullopt, std::nullopt, kJournalAt),
    };
    // The two entries of st-7 share one file, and the two entries without an id have different
    // names, so four entries give three files.
    EXPECT_EQ(counselJournalStudentFileCount(entries), 3);
    // The text starts with a space because it is appended to the count, as in "총 3건 → …". In
    // combined mode the number of students has no effect, since there is a single file.
    EXPECT_EQ(counselJournalSummaryTail(BatchPdfMode::perStudentAndCombined, 3),
              QStringLiteral(" → 학생별 PDF 3개 + 통합본 1개 → ZIP"));
    EXPECT_EQ(counselJournalSummaryTail(BatchPdfMode::combined, 3), QStringLiteral(" → 통합 PDF 1개"));
    EXPECT_EQ(counselJournalModeLabel(BatchPdfMode::combined), QStringLiteral("통합본 1개"));
    EXPECT_EQ(counselJournalModeLabel(BatchPdfMode::perStudentAndCombined), QStringLiteral("학생별 + 통합본"));
}

TEST(CounselJournalRulesTest, thePlainViewOfAnEntryWithoutARecord)
{
    // The record is copied out of the shared pointer, so the test can change it freely. The blank
    // first topic is there to show that the title skips it.
    CounselRecord typed = *journalEntry(QStringLiteral("김민준"), std::nullopt, 7, kJournalAt,
                                        {QStringLiteral(" "), QStringLiteral("학업"), QStringLiteral("진로")});
    typed.confirmed = true;
    typed.aiDraft = QStringLiteral("정리된 초안");
    typed.originalText = QStringLiteral("직접 쓴 원문");
    // The title holds the name, the month and day, and the topics that are not blank. The
    // student's number is left out.
    EXPECT_EQ(counselJournalEntryTitle(typed), QStringLiteral("김민준 · 3/5 · 학업, 진로"));
    // For this typed entry, which is confirmed and has a draft, the subtitle adds the PDF note to
    // the source. The unconfirmed copy further down shows the source alone.
    EXPECT_EQ(counselJournalEntrySubtitle(typed), QStringLiteral("직접 작성 · PDF 만듦"));
    // The draft is shown in preference to the original. The original can then be reached through
    // the toggle, which is offered here because both texts are present.
    EXPECT_EQ(counselJournalEntryBody(typed), QStringLiteral("정리된 초안"));
    EXPECT_TRUE(counselJournalEntryHasOriginalToggle(typed));

    CounselRecord blankTopics = typed;
    // A no-break space counts as blank too. With no topic left, the separator before the topics
    // disappears as well.
    blankTopics.topics = {QStringLiteral(" "), QStringLiteral("\u00A0")};
    blankTopics.confirmed = false;
    EXPECT_EQ(counselJournalEntryTitle(blankTopics), QStringLiteral("김민준 · 3/5"));
    EXPECT_EQ(counselJournalEntrySubtitle(blankTopics), QStringLiteral("직접 작성"));

    // Still confirmed, as a copy of `typed`, but with a recorded source and a blank draft. The
    // subtitle now says that an original exists, the body falls back to it, and no toggle is
    // offered because the original is already on view.
    CounselRecord recorded = typed;
    recorded.source = QStringLiteral("녹음");
    recorded.aiDraft = QStringLiteral("  ");
    EXPECT_EQ(counselJournalEntrySubtitle(recorded), QStringLiteral("녹음 · 원문 있음"));
    EXPECT_EQ(counselJournalEntryBody(recorded), QStringLiteral("직접 쓴 원문"));
    EXPECT_FALSE(counselJournalEntryHasOriginalToggle(recorded));
    // U+FEFF is invisible and counts as blank. With neither text left, the body becomes the
    // sentence saying that nothing was kept.
    recorded.originalText = QStringLiteral("\uFEFF");
    EXPECT_EQ(counselJournalEntrySubtitle(recorded), QStringLiteral("녹음"));
    EXPECT_EQ(counselJournalEntryBody(recorded), QStringLiteral("남겨진 내용이 없어요."));
}

// --- the page -----------------------------------------------------------------------

// A page the tests push pages onto.
class JournalNavigator final : public QWidget, public PageNavigator {
public:
    using QWidget::QWidget;
    // Takes ownership of the page, shows it over the whole area and then suspends until popPage
    // completes the wait. A caller that awaits this continues after the page has closed.
    QCoro::Task<> pushPage(QWidget *page) override
    {
        page->setParent(this);
        page->setGeometry(rect());
        page->show();
        page->raise();
        pushed.append(page);
        // Shared between the map and this coroutine, so the completion stays valid after popPage
        // has taken it out of the map.
        auto closed = std::make_shared<detail::Completion<void>>();
        waits.insert(page, closed);
        typename detail::Completion<void>::Awaiter waiting{closed};
        co_await waiting;
    }
    // The page leaves the list and is hidden before the waiting coroutine is told, so code that
    // resumes there already finds it gone.
    void popPage(QWidget *page) override
    {
        pushed.removeAll(page);
        page->hide();
        // Deferred, because a page can ask to be popped from inside its own key or click handler.
        page->deleteLater();
        // take() removes the entry before completing it, so a wait is completed at most once. For
        // a page that was not pushed it gives null and nothing happens.
        if (auto closed = waits.take(page))
            closed->succeed(std::monostate{});
    }
    // An entry turns null if its page is deleted without being popped, but it still counts in
    // size(). Tests compare sizes relative to an earlier value.
    QList<QPointer<QWidget>> pushed;
    QHash<QWidget *, std::shared_ptr<detail::Completion<void>>> waits;
};

class CounselJournalTest : public test::CounselEntryFixture {
protected:
    void SetUp() override
    {
        test::CounselEntryFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that method alone. Going on here could
        // dereference a session that was not created.
        if (HasFatalFailure())
            return;
        // The window is its parent and deletes it, so TearDown does not.
        root = new test::ProgramRoot(window.get(), instance->session.get());
        PlatformShell::setCurrent(&platformShell);
        // The number 7 is also that of st-3, so this student can be told apart by name or id but
        // not by number alone.
        putStudent(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7);
        // The three students of the base fixture plus this one. Entries are added for st-mj, so it
        // has to be in the store first.
        ASSERT_TRUE(test::waitUntil([this] { return store.students().size() == 4; }));
        navigator = new JournalNavigator(root);
        navigator->setGeometry(root->rect());
        navigator->show();
    }
    void TearDown() override
    {
        // Dialogs go first, since they may have been opened by the journal that is deleted below.
        // The loop asks for the top one again each time, because several can be stacked.
        while (top())
            top()->pop();
        QCoreApplication::processEvents();
        // Deleted before the navigator that is its parent. Both are QPointers, so a page that a
        // test has already deleted is null here.
        delete journal;
        delete navigator;
        PlatformShell::setCurrent(nullptr);
        // Comes last because it clears the store and destroys the session that the journal and its
        // entry pages work on.
        test::CounselEntryFixture::TearDown();
    }

    // One confirmed typed entry of the student, stored through the store.
    void addEntry(const QString &studentId, const QString &name, int number, const QDateTime &at,
                  QStringList topics = {QStringLiteral("학업")}, QString draft = QStringLiteral("정리된 상담 내용"))
    {
        CounselRecord record;
        record.occurredAt = at;
        record.confirmed = true;
        record.source = QStringLiteral("글 입력");
        record.studentId = studentId;
        record.studentName = name;
        record.studentNumber = number;
        record.topics = std::move(topics);
        // Both texts are filled in, so entries made here have an original and a draft unless a
        // caller passes a blank draft.
        record.originalText = QStringLiteral("상담 원문");
        record.aiDraft = std::move(draft);
        // Counted before the write, so the helper can wait until exactly one more record is
        // visible. The record reaches the list some time after addRecord has finished.
        const qsizetype before = store.visibleRecords().size();
        test::runCoro(store.addRecord(record));
        ASSERT_TRUE(test::waitUntil([&] { return store.visibleRecords().size() == before + 1; }));
    }

    RecordsPageDeps journalDeps(DemoStore *on = nullptr)
    {
        RecordsPageDeps d;
        d.store = on ? on : &store;
        // The store pointer is copied into the lambda, because `d` is a local that is gone when
        // the factory runs. An entry page opened from the journal then works on the same store as
        // the journal.
        d.textEntryPage = [this, journalStore = d.store](TextEntryPageOptions options) -> QWidget * {
            TextEntryPageDeps entryDeps = deps();
            entryDeps.store = journalStore;
            page = new TextEntryPage(entryDeps, std::move(options));
            return page;
        };
        // Stands in for the date range picker: it notes what it was asked and answers at once with
        // `rangeAnswer`. An empty answer plays a cancelled picker.
        d.pickRange = [this](QWidget *, QDate first, DateRange initial, QDate last) -> QCoro::Task<std::optional<DateRange>> {
            rangeAsked.append({first, initial.start, initial.end, last});
            co_return rangeAnswer;
        };
        return d;
    }
    RecordsPage *openJournal(DemoStore *on = nullptr)
    {
        // The close callback just counts. The page stays on the navigator after Escape, so tests
        // check journalCloses and not whether the page has gone.
        journal = new RecordsPage(journalDeps(on), [this] { ++journalCloses; });
        // pushPage finishes when the page is popped, so it is started and not awaited. The
        // navigator and the page are passed as arguments, which keeps them in the coroutine's
        // frame.
        pushedJournal = test::start([](JournalNavigator *n, QWidget *p) -> QCoro::Task<bool> {
            co_await n->pushPage(p);
            co_return true;
        }(navigator, journal));
        QCoreApplication::processEvents();
        return journal;
    }

    // Gives null both for an unknown name and after the journal has been deleted.
    template<typename T = QWidget>
    T *inJournal(const QString &name) const
    {
        return journal ? journal->findChild<T *>(name) : nullptr;
    }
    // The page uses two kinds of text widget. An ElidedText is asked directly, a QLabel through
    // its "plainText" property. A name that matches neither gives an empty string, so a comparison
    // with the expected text fails.
    QString textIn(const QString &name) const
    {
        if (auto *text = inJournal<ElidedText>(name))
            return text->text();
        if (auto *label = inJournal<QLabel>(name))
            return label->property("plainText").toString();
        return QString();
    }
    // Clicks the deepest widget at the centre, as a pointer would.
    void press(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        const QPoint centre = widget->rect().center();
        // QTest delivers an event to exactly the widget it is given. A row whose child covers the
        // centre would get a click that a real pointer sends to the child, so the child is looked
        // up and the point converted to its coordinates.
        QWidget *target = widget->childAt(centre);
        QTest::mouseClick(target ? target : widget, Qt::LeftButton, {},
                          target ? target->mapFrom(widget, centre) : centre);
        QCoreApplication::processEvents();
    }
    void choose(const QString &title, const QString &option)
    {
        // Waits for the card by title, so the click cannot land in another dialog that happens to
        // be open.
        ASSERT_TRUE(test::waitUntil([&] { return card() && card()->titleText()->text() == title; })) << title.toStdString();
        QWidget *row = find(option);
        ASSERT_NE(row, nullptr) << option.toStdString();
        QTest::mouseClick(row, Qt::LeftButton);
        // The picker has to be gone before the page is checked. It waits for no dialog at all, so
        // the helper suits pickers opened directly from the page.
        ASSERT_TRUE(test::waitUntil([this] { return !top(); }));
        QCoreApplication::processEvents();
    }
    // Stops before the PDF column, which leaves four texts: date, student, topics and input.
    QStringList rowTexts(int row) const
    {
        QStringList texts;
        const CounselJournalModel *model = journal->table()->journalModel();
        for (int column = 0; column < CounselJournalModel::pdfColumn; ++column)
            texts.append(model->index(row, column).data().toString());
        return texts;
    }
    // The default column opens the entry, while the PDF column saves it.
    void clickRow(int row, int column = CounselJournalModel::topicColumn)
    {
        CounselJournalTable *table = journal->table();
        const QRect cell = table->visualRect(table->journalModel()->index(row, column));
        QPoint at = cell.center();
        // The button in this column is painted by the delegate and is not a widget of its own, so
        // its rectangle is computed from the cell.
        if (column == CounselJournalModel::pdfColumn)
            at = CounselJournalDelegate::buttonRect(cell).center();
        // An item view takes its mouse events on the viewport, and visualRect() is in the
        // viewport's coordinates.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    QString snackActionText()
    {
        // Hidden buttons are skipped, since the host may hold some that are not on show. An empty
        // result means that no action is offered.
        for (QPushButton *b : snacks()->findChildren<QPushButton *>())
            if (b->isVisible())
                return b->text();
        return QString();
    }

    RecordingPlatformShell platformShell;
    QPointer<JournalNavigator> navigator;
    QPointer<RecordsPage> journal;
    // Holds on to the running push, which goes on for as long as the journal is open.
    std::shared_ptr<test::Started<bool>> pushedJournal;
    int journalCloses = 0;
    // One call to the range picker: `first` and `last` bound what can be chosen, `start` and `end`
    // are the range it opens with.
    struct RangeAsk {
        QDate first, start, end, last;
    };
    QList<RangeAsk> rangeAsked;
    // Empty until a test sets it, so by default the picker acts as if it was cancelled.
    std::optional<DateRange> rangeAnswer;
    // The page area the journal sits in; it provides the session.
    test::ProgramRoot *root = nullptr;
};

TEST_F(CounselJournalTest, showsTheSemestersEntriesWithFiltersTableAndExportPanel)
{
    // The entries are added out of date order, 4, 5 and then 3 March, so the row order below comes
    // from the sorting and not from the order of insertion.
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, QDateTime(QDate(2026, 3, 4), QTime(9, 0)),
             {QStringLiteral("교우관계")});
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, kJournalAt, {});
    addEntry(QStringLiteral("st-2"), QStringLiteral("이두리"), 2, QDateTime(QDate(2026, 3, 3), QTime(11, 0)),
             {QStringLiteral("학업"), QStringLiteral("진로")});
    // Last semester's entry stays out of "이번 학기".
    addEntry(QStringLiteral("st-2"), QStringLiteral("이두리"), 2, QDateTime(QDate(2026, 2, 20), QTime(11, 0)));
    openJournal();
    auto *header = inJournal<DesktopPageHeader>(QStringLiteral("desktop-journal-header"));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->findChild<ElidedText *>(QStringLiteral("d-page-title"))->text(), QStringLiteral("상담 일지"));
    EXPECT_EQ(header->backLink()->text(), QStringLiteral("← 자료 만들기"));
    // Three of the four entries: the semester runs from 1 March to 31 August 2026, so the one of
    // 20 February is left out.
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("이번 학기 3건"));
    EXPECT_TRUE(inJournal<DFilterChip>(QStringLiteral("desktop-journal-sort-recent"))->isSelected());
    EXPECT_FALSE(inJournal<DFilterChip>(QStringLiteral("desktop-journal-sort-student"))->isSelected());
    EXPECT_TRUE(inJournal<DFilterChip>(QStringLiteral("desktop-journal-period-chip"))->isSelected());

    const CounselJournalModel *model = journal->table()->journalModel();
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers.append(model->headerData(column, Qt::Horizontal).toString());
    EXPECT_EQ(headers, (QStringList{QStringLiteral("날짜"), QStringLiteral("학생"), QStringLiteral("주제"),
                                    QStringLiteral("입력"), QStringLiteral("PDF 받기")}));
    ASSERT_EQ(model->rowCount(), 3);
    const QString mj = QStringLiteral("김민준 · 7") + QChar(0x2060) + QStringLiteral("번");
    // Newest first, so row 0 is the entry of 5 March, which was stored without topics and shows
    // the dash.
    EXPECT_EQ(rowTexts(0), (QStringList{QStringLiteral("3/5"), mj, QStringLiteral("—"), QStringLiteral("직접 작성")}));
    EXPECT_EQ(rowTexts(2)[2], QStringLiteral("학업, 진로"));
    EXPECT_EQ(model->index(0, CounselJournalModel::pdfColumn).data(Qt::ToolTipRole).toString(), QStringLiteral("PDF로 저장"));
    EXPECT_GE(journal->table()->rowHeight(), 48);
    EXPECT_EQ(journal->table()->horizontalHeader()->sectionSize(CounselJournalModel::studentColumn), 156);

    // Three entries from two students, so two student files and the combined one.
    EXPECT_EQ(journal->summaryText(), QStringLiteral("총 3건 → 학생별 PDF 2개 + 통합본 1개 → ZIP"));
    EXPECT_EQ(inJournal<QPushButton>(QStringLiteral("desktop-journal-save-batch"))->text(), QStringLiteral("PDF 만들어 내려받기"));
    EXPECT_EQ(inJournal<QPushButton>(QStringLiteral("desktop-journal-preview"))->text(), QStringLiteral("양식 미리보기"));
    EXPECT_EQ(inJournal<QPushButton>(QStringLiteral("desktop-journal-write"))->text(), QStringLiteral("글로 상담 입력"));
    EXPECT_NE(inJournal<FootNote>(QStringLiteral("desktop-journal-hint")), nullptr);
    QTest::qWait(100);
    test::saveScreen(window.get(), QStringLiteral("counsel-journal"));

    // A store change shows at once.
    addEntry(QStringLiteral("st-1"), QStringLiteral("김하나"), 1, QDateTime(QDate(2026, 3, 5), QTime(8, 0)));
    // Checked without opening the page again: it follows the store. The new entry also brings a
    // third student, so the files rise from two to three.
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("이번 학기 4건"));
    EXPECT_EQ(journal->summaryText(), QStringLiteral("총 4건 → 학생별 PDF 3개 + 통합본 1개 → ZIP"));

    // "학생별" sorts by name.
    press(inJournal(QStringLiteral("desktop-journal-sort-student")));
    EXPECT_EQ(journal->sortKey(), CounselJournalSort::byStudent);
    // By name the order is 김민준 twice, then 김하나, then 이두리. That gives rows 0 and 1, row 2 and row
    // 3.
    EXPECT_EQ(rowTexts(0)[1], mj);
    EXPECT_EQ(rowTexts(2)[1], QStringLiteral("김하나 · 1") + QChar(0x2060) + QStringLiteral("번"));
    EXPECT_EQ(rowTexts(3)[1].left(3), QStringLiteral("이두리"));

    // Escape closes the page.
    journal->setFocus();
    // Sent to the page itself, which has just been given the focus.
    QTest::keyClick(journal, Qt::Key_Escape);
    EXPECT_EQ(journalCloses, 1);
}

TEST_F(CounselJournalTest, pickersChangeThePeriodStudentTopicAndMode)
{
    // The four times test both ends of the periods: the last second of 10 March, the start of 11
    // March, a day early in the semester, and one in the previous year.
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, QDateTime(QDate(2026, 3, 10), QTime(23, 59, 59)));
    addEntry(QStringLiteral("st-2"), QStringLiteral("이두리"), 2, QDateTime(QDate(2026, 3, 3), QTime(9, 0)),
             {QStringLiteral("진로")});
    addEntry(QStringLiteral("st-2"), QStringLiteral("이두리"), 2, QDateTime(QDate(2026, 3, 11), QTime(0, 0)));
    addEntry(QStringLiteral("st-1"), QStringLiteral("김하나"), 1, QDateTime(QDate(2025, 12, 1), QTime(9, 0)));
    openJournal();
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("이번 학기 3건"));

    // "전체" keeps the preset beneath it.
    press(inJournal(QStringLiteral("desktop-journal-row-period")));
    choose(QStringLiteral("기간"), QStringLiteral("전체"));
    EXPECT_TRUE(journal->allPeriods());
    EXPECT_EQ(journal->periodPreset(), RecordPeriodPreset::semester);
    // The entry of December 2025 now counts as well, so three become four.
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("전체 4건"));

    // "직접 고르기" cancelled keeps the period and the flag.
    press(inJournal(QStringLiteral("desktop-journal-period-chip")));
    choose(QStringLiteral("기간"), QStringLiteral("직접 고르기"));
    // The picker opens with the dates of the semester preset even though the whole period is
    // shown, because the preset is kept beneath it. The empty answer then changes nothing.
    ASSERT_EQ(rangeAsked.size(), 1);
    EXPECT_EQ(rangeAsked[0].first, QDate(2000, 1, 1));
    EXPECT_EQ(rangeAsked[0].start, QDate(2026, 3, 1));
    EXPECT_EQ(rangeAsked[0].end, QDate(2026, 8, 31));
    EXPECT_EQ(rangeAsked[0].last, QDate(2100, 1, 1));
    EXPECT_TRUE(journal->allPeriods());
    EXPECT_EQ(journal->periodPreset(), RecordPeriodPreset::semester);

    // A custom range 3 March - 10 March keeps 10 March's last second.
    rangeAnswer = DateRange{QDate(2026, 3, 3), QDate(2026, 3, 10)};
    press(inJournal(QStringLiteral("desktop-journal-period-chip")));
    choose(QStringLiteral("기간"), QStringLiteral("직접 고르기"));
    // The range is applied after the menu has closed, so the end of choose() does not yet mean
    // that the period has changed.
    ASSERT_TRUE(test::waitUntil([this] { return journal->periodPreset() == RecordPeriodPreset::custom; }));
    EXPECT_FALSE(journal->allPeriods());
    // The entry at midnight on 11 March is outside the range and the December one far before it,
    // so two remain.
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("3/3~3/10 2건"));

    // The student picker lists every student; choosing one filters.
    press(inJournal(QStringLiteral("desktop-journal-row-student")));
    choose(QStringLiteral("대상 학생"), QStringLiteral("이두리 · 2번"));
    EXPECT_EQ(journal->studentFilter(), QStringLiteral("st-2"));
    // 이두리 has two entries, but the one of 11 March lies outside the period that is still in force.
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("3/3~3/10 1건"));
    press(inJournal(QStringLiteral("desktop-journal-row-topic")));
    choose(QStringLiteral("주제 포함"), QStringLiteral("학업"));
    EXPECT_EQ(journal->topicFilter(), QStringLiteral("학업"));
    // The one entry left has the topic 진로, so asking for 학업 empties the table.
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("3/3~3/10 0건"));
    EXPECT_TRUE(inJournal(QStringLiteral("desktop-journal-empty"))->isVisible());
    // Without entries neither export can start.
    EXPECT_FALSE(inJournal<QPushButton>(QStringLiteral("desktop-journal-save-batch"))->isEnabled());
    EXPECT_FALSE(inJournal<QPushButton>(QStringLiteral("desktop-journal-preview"))->isEnabled());
    // The filters are taken back one at a time and the custom period stays. The summary below
    // therefore counts two entries again.
    press(inJournal(QStringLiteral("desktop-journal-row-topic")));
    choose(QStringLiteral("주제 포함"), QStringLiteral("전체 주제"));
    press(inJournal(QStringLiteral("desktop-journal-row-student")));
    choose(QStringLiteral("대상 학생"), QStringLiteral("전체 학생"));
    EXPECT_EQ(journal->studentFilter(), std::nullopt);

    press(inJournal(QStringLiteral("desktop-journal-row-mode")));
    choose(QStringLiteral("묶는 방식"), QStringLiteral("통합본 1개"));
    EXPECT_EQ(journal->batchMode(), BatchPdfMode::combined);
    // The combined mode names a single PDF and no ZIP, although the entries belong to two
    // students.
    EXPECT_EQ(journal->summaryText(), QStringLiteral("총 2건 → 통합 PDF 1개"));

    // "최근 30일" leaves the custom range.
    press(inJournal(QStringLiteral("desktop-journal-row-period")));
    choose(QStringLiteral("기간"), QStringLiteral("최근 30일"));
    EXPECT_EQ(journal->periodPreset(), RecordPeriodPreset::last30Days);
    EXPECT_EQ(journal->period(), RecordPeriodRange::last30Days(test::kNow));
    // The period ends today, 5 March. The entries of 10 and 11 March lie after it and the December
    // one before its start, which leaves the one of 3 March.
    EXPECT_EQ(textIn(QStringLiteral("desktop-journal-count")), QStringLiteral("최근 30일 1건"));
}

TEST_F(CounselJournalTest, batchSavesOnePdfPerStudentAndTheCombinedOneInAZip)
{
    // Two entries for one student and one for another, so the archive should hold two student
    // files and not three.
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, kJournalAt);
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, kJournalAt.addDays(-1));
    addEntry(QStringLiteral("st-2"), QStringLiteral("이두리"), 2, kJournalAt.addDays(-2));
    openJournal();
    // The date in the suggested file name comes from this clock. It is set to null again at the
    // end, because it points at a member of the fixture.
    setDocumentClock(&clock);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("batch.zip"));
    saveDialog.setAnswer(path);
    QPushButton *save = inJournal<QPushButton>(QStringLiteral("desktop-journal-save-batch"));
    QTest::mouseClick(save, Qt::LeftButton);
    // Checked before any events are processed: the click itself has to set the flag and disable
    // the button, or a quick second press would get through.
    EXPECT_TRUE(journal->isExporting());
    EXPECT_EQ(save->text(), QStringLiteral("만드는 중…"));
    EXPECT_FALSE(save->isEnabled());
    // A second press while it runs is ignored.
    QTest::mouseClick(save, Qt::LeftButton);
    // Calls the method directly, past the disabled button, so the guard inside it is tested as
    // well.
    launchDetached(journal->_saveBatch(), QStringLiteral("second batch"));
    // The long limit leaves room for building three PDFs and the archive.
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("저장했어요."); }, std::chrono::milliseconds(60000)));
    // One request in total shows that neither the second click nor the direct call started another
    // export.
    ASSERT_EQ(saveDialog.requests().size(), 1);
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("상담일지_일괄_20260305.zip"));
    EXPECT_EQ(save->text(), QStringLiteral("PDF 만들어 내려받기"));
    EXPECT_TRUE(save->isEnabled());
    QuaZip zip(path);
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    // The student files come first, named by name and number, and the combined file comes last.
    // The order is part of the check, since lists are compared element by element.
    EXPECT_EQ(zip.getFileNameList(), (QStringList{QStringLiteral("상담일지_김민준 · 7번.pdf"),
                                                  QStringLiteral("상담일지_이두리 · 2번.pdf"),
                                                  QStringLiteral("상담일지_통합.pdf")}));
    zip.close();

    // A cancelled dialog says nothing.
    snacks()->clearAll();
    // An empty answer plays a user who closes the dialog.
    saveDialog.setAnswer(std::nullopt);
    QTest::mouseClick(save, Qt::LeftButton);
    // Waits for both: the second request shows that the dialog was reached, and the cleared flag
    // that the export has ended.
    ASSERT_TRUE(test::waitUntil([this] { return saveDialog.requests().size() == 2 && !journal->isExporting(); },
                                std::chrono::milliseconds(60000)));
    // Gives a message that arrives late the time to appear before its absence is checked.
    QTest::qWait(50);
    EXPECT_FALSE(snacks()->isShowingSnack());

    // A failed build says so, with a retry.
    QTemporaryDir noFonts;
    // The cache has to be emptied too. Fonts loaded by the earlier exports would otherwise still
    // be there, and the build would succeed despite the empty folder.
    DesktopPdfService::clearFontCacheForTests();
    DesktopPdfService::setFontFolderForTests(noFonts.path());
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("PDF 생성에 실패했어요."); }));
    EXPECT_EQ(snackActionText(), QStringLiteral("다시 시도"));
    // Still two: the build comes before the dialog, so a failed one does not ask for a file name.
    EXPECT_EQ(saveDialog.requests().size(), 2);
    setDocumentClock(nullptr);
}

TEST_F(CounselJournalTest, previewShowsTheFilteredLogAndSurvivesThePageClosing)
{
    // The draft contains markup, so the saved screen shows whether the document prints the tags as
    // plain text.
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, kJournalAt, {QStringLiteral("학업")},
             QStringLiteral("<b>굵게</b> 보이면 안 되는 초안"));
    openJournal();
    press(inJournal(QStringLiteral("desktop-journal-preview")));
    ASSERT_TRUE(test::waitUntil([this] { return find<_PdfPreviewBody>(QStringLiteral("pdf-preview-body")) != nullptr; }));
    auto *body = find<_PdfPreviewBody>(QStringLiteral("pdf-preview-body"));
    // The dialog opens before its document is ready, so finding the body is not enough. The page
    // count is read after this.
    ASSERT_TRUE(test::waitUntil([&] { return body->isReady(); }, std::chrono::milliseconds(60000)));
    EXPECT_EQ(body->pageCount(), 1);
    QTest::qWait(100);
    test::saveScreen(window.get(), QStringLiteral("journal-pdf-preview"));
    top()->pop();
    ASSERT_TRUE(test::waitUntil([this] { return !top(); }));

    // The page goes while a batch and a preview are still being built.
    saveDialog.setAnswer(std::nullopt);
    press(inJournal(QStringLiteral("desktop-journal-preview")));
    // QTest sends the click straight to the button, so it arrives even with the preview opening
    // above it. Both builds are then under way together.
    QTest::mouseClick(inJournal<QPushButton>(QStringLiteral("desktop-journal-save-batch")), Qt::LeftButton);
    // Deleted directly and not popped, so the builds lose the page they were started from. The
    // QPointer turns null, and TearDown has nothing left to delete.
    delete journal;
    while (top())
        top()->pop();
    // Long enough for the builds to come back and try to report. The test passes if they neither
    // crash nor show a message.
    QTest::qWait(1500);
    QCoreApplication::processEvents();
    EXPECT_FALSE(snacks()->isShowingSnack());
}

// --- entry actions ------------------------------------------------------------------

TEST_F(CounselJournalTest, anEntryWithAStoredRecordOpensTheRecordDetailWhoseEditPushesTheTextEntryPage)
{
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, kJournalAt);
    openJournal();
    clickRow(0);
    // Looks for the detail dialog inside the card, which sets this view apart from the plain one
    // that an entry without a record opens.
    ASSERT_TRUE(test::waitUntil([this] { return top() && top()->card()->findChild<_CoreRecordDetailDialog *>(); }));
    auto *detail = top()->card()->findChild<_CoreRecordDetailDialog *>();
    // The record is loaded after the dialog appears, and the edit button is looked up once that
    // has finished.
    ASSERT_TRUE(test::waitUntil([&] { return !detail->isLoading(); }));
    QCoreApplication::processEvents();
    auto *edit = detail->findChild<QPushButton *>(QStringLiteral("desktop-record-detail-edit-counsel"));
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton);
    // `page` is filled by the factory from journalDeps, so it becomes non-null when the journal
    // asks for the text entry page.
    ASSERT_TRUE(test::waitUntil([this] { return page != nullptr && page->isVisible(); }));
    EXPECT_EQ(page->findChild<DesktopPageFrame *>()->header()->backLink()->text(), QStringLiteral("← 상담 일지"));
    // A value here means that the page is changing a stored entry. For a new one it is empty, as
    // the test of the write button checks.
    ASSERT_TRUE(page->editingRecord().has_value());
    EXPECT_EQ(page->editingRecord()->studentName, QStringLiteral("김민준"));
}

TEST_F(CounselJournalTest, entriesWithoutARecordOpenThePlainView)
{
    // Without an account scope every entry opens in the plain view.
    root->provide(nullptr);
    // Writes the row straight to the `sessions` table and not through addEntry, so a case can
    // choose the source, the status and missing texts.
    const auto addPlain = [this](const QString &id, const QString &source, const QString &status,
                                 std::optional<QString> original, std::optional<QString> draft, const QDateTime &at) {
        // The row holds stored codes and the student's id, not display texts. The student's name,
        // 학업 for "academic" and 녹음 for "voice" appear when the store turns it into a record. The
        // original goes under a different key for a recording than for typed text.
        MirrorPayload session{{QStringLiteral("student_id"), QStringLiteral("st-mj")},
                              {QStringLiteral("topics"), QStringList{QStringLiteral("academic")}},
                              {QStringLiteral("source"), source},
                              {QStringLiteral("status"), status},
                              {QStringLiteral("format_key"), QStringLiteral("fmt_neis")},
                              {QStringLiteral("occurred_at"), at},
                              {QStringLiteral("academic_year"), 2025},
                              {source == QStringLiteral("voice") ? QStringLiteral("transcript_text") : QStringLiteral("input_text"), original},
                              {QStringLiteral("final_text"), draft}};
        const qsizetype before = store.visibleRecords().size();
        test::runCoro(repos().put(QStringLiteral("sessions"), std::move(session), id));
        ASSERT_TRUE(test::waitUntil([&] { return store.visibleRecords().size() == before + 1; }));
    };
    // Each case gives what is stored and what the view should then show. `toggle` and `edit` say
    // whether those two buttons should exist at all.
    const struct {
        const char *name;
        QString source;
        QString status;
        std::optional<QString> original;
        std::optional<QString> draft;
        QString subtitle;
        QString body;
        bool toggle;
        bool edit;
    } cases[] = {
        {"typed", QStringLiteral("text"), QStringLiteral("confirmed"), QStringLiteral("원문"), QStringLiteral("<b>초안</b>"),
         QStringLiteral("직접 작성 · PDF 만듦"), QStringLiteral("<b>초안</b>"), true, true},
        {"recorded", QStringLiteral("voice"), QStringLiteral("confirmed"), QStringLiteral("녹음 원문"), std::nullopt,
         QStringLiteral("녹음 · 원문 있음"), QStringLiteral("녹음 원문"), false, false},
        {"empty", QStringLiteral("text"), QStringLiteral("draft_ready"), std::nullopt, QStringLiteral(" "),
         QStringLiteral("직접 작성"), QStringLiteral("남겨진 내용이 없어요."), false, true},
    };
    // Each entry is a minute older than the one before: 14:05, 14:04 and 14:03. With the newest
    // first, case i is then found in row i.
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i)
        addPlain(QStringLiteral("ses-plain-%1").arg(i), cases[i].source, cases[i].status, cases[i].original,
                 cases[i].draft, kJournalAt.addSecs(-60 * i));
    DemoStore &plain = store;
    openJournal(&plain);
    ASSERT_EQ(journal->table()->journalModel()->rowCount(), 3);
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        clickRow(int(i));
        ASSERT_TRUE(test::waitUntil([this] { return card() != nullptr; }));
        // The same for the three cases, because the title shows the day but not the minute.
        EXPECT_EQ(card()->titleText()->text(), QStringLiteral("김민준 · 3/5 · 학업"));
        EXPECT_EQ(card()->subtitleText()->text(), c.subtitle);
        // The typed case expects its tags back as they were written, so the text is not read as
        // markup.
        EXPECT_EQ(find<KoreanWordText>(QStringLiteral("desktop-journal-entry-text"))->text(), c.body);
        EXPECT_EQ(find(QStringLiteral("desktop-journal-entry-original-toggle")) != nullptr, c.toggle);
        // The two typed cases can be edited, the recorded one cannot.
        EXPECT_EQ(find(QStringLiteral("desktop-journal-entry-edit")) != nullptr, c.edit);
        // Printing and saving are offered for each case, including the one with no text.
        EXPECT_NE(find(QStringLiteral("desktop-journal-entry-print")), nullptr);
        EXPECT_NE(find(QStringLiteral("desktop-journal-entry-pdf")), nullptr);
        if (i == 0) {
            QTest::qWait(50);
            test::saveScreen(window.get(), QStringLiteral("counsel-journal-entry"));
            // The label is there from the start but hidden, so the toggle changes its visibility
            // and does not create it.
            auto *original = find<KoreanWordText>(QStringLiteral("desktop-journal-entry-original"));
            EXPECT_FALSE(original->isVisible());
            QTest::mouseClick(find<QPushButton>(QStringLiteral("desktop-journal-entry-original-toggle")), Qt::LeftButton);
            EXPECT_TRUE(original->isVisible());
            EXPECT_EQ(original->text(), QStringLiteral("원문"));
        }
        top()->pop();
        // Waits for the view to close, since the next round would otherwise find the card of this
        // one.
        ASSERT_TRUE(test::waitUntil([this] { return !top(); }));
    }

    // "고치기" closes the view and opens the text entry page on the entry.
    clickRow(0);
    ASSERT_TRUE(test::waitUntil([this] { return find(QStringLiteral("desktop-journal-entry-edit")) != nullptr; }));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("desktop-journal-entry-edit")), Qt::LeftButton);
    // Three conditions together: the page was made, it is on show, and the entry view is no longer
    // above it.
    ASSERT_TRUE(test::waitUntil([this] { return page != nullptr && page->isVisible() && !top(); }));
    EXPECT_EQ(page->findChild<DesktopPageFrame *>()->header()->backLink()->text(), QStringLiteral("← 상담 일지"));
    ASSERT_TRUE(page->editingRecord().has_value());
    EXPECT_EQ(page->editingRecord()->aiDraft, QStringLiteral("<b>초안</b>"));
    // No draft context is left in the store, where the next text entry page could pick it up as
    // its own.
    EXPECT_FALSE(plain.consumeDraftContext().has_value());
}

TEST_F(CounselJournalTest, pdfOfOneEntryIsSavedUnderASafeNameAndFailuresAreTold)
{
    // The name holds characters that file names cannot contain on some systems, to test the name
    // suggested for saving.
    putStudent(QStringLiteral("st-odd"), QStringLiteral("이/름:*?"), 9);
    ASSERT_TRUE(test::waitUntil([this] { return store.students().size() == 5; }));
    addEntry(QStringLiteral("st-mj"), QStringLiteral("김민준"), 7, kJournalAt);
    addEntry(QStringLiteral("st-odd"), QStringLiteral("이/름:*?"), 9, kJournalAt.addDays(-1));
    openJournal();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.pdf"));
    saveDialog.setAnswer(path);
    clickRow(0, CounselJournalModel::pdfColumn);
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("PDF를 저장했어요."); }, std::chrono::milliseconds(60000)));
    // Clicking the PDF column saves the entry without opening it, so there is no dialog.
    EXPECT_EQ(top(), nullptr);
    ASSERT_EQ(saveDialog.requests().size(), 1);
    // Made of the student's name, the date of the entry and a fixed ending.
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("김민준_20260305_상담.pdf"));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(snackActionText(), QStringLiteral("폴더 열기"));

    snacks()->clearAll();
    clickRow(1, CounselJournalModel::pdfColumn);
    ASSERT_TRUE(test::waitUntil([this] { return saveDialog.requests().size() == 2 && snacks()->isShowingSnack(); },
                                std::chrono::milliseconds(60000)));
    // Each forbidden character becomes one underscore, so 이/름:*? turns into 이_름___, and the
    // separator adds a fourth underscore before the date. The date is that of the entry, 4 March,
    // and not today's.
    EXPECT_EQ(saveDialog.requests()[1].suggestedName, QStringLiteral("이_름____20260304_상담.pdf"));

    // Failures are logged and told.
    QTemporaryDir noFonts;
    // As in the batch test, the cached fonts must go before the empty folder has an effect.
    DesktopPdfService::clearFontCacheForTests();
    DesktopPdfService::setFontFolderForTests(noFonts.path());
    // Created before the click, so that it is in place when the failure is logged.
    test::LogCapture logs;
    snacks()->clearAll();
    clickRow(0, CounselJournalModel::pdfColumn);
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("PDF를 저장하지 못했어요. 다시 시도해 주세요."); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("Save counsel record PDF")));
    snacks()->clearAll();
    // The printer would accept the job, so the failure that follows comes from building the
    // document without fonts and not from printing.
    printer.setAccept(true);
    launchDetached(journal->_printRecord(*store.visibleRecords().first()), QStringLiteral("print entry"));
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("인쇄 창을 열지 못했어요. 다시 시도해 주세요."); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("Print counsel record")));
}

TEST_F(CounselJournalTest, writeCounselPushesTheTextEntryPageAndTheMaterialsPagePushesTheJournal)
{
    openJournal();
    press(inJournal(QStringLiteral("desktop-journal-write")));
    ASSERT_TRUE(test::waitUntil([this] { return page != nullptr && page->isVisible(); }));
    EXPECT_EQ(page->findChild<DesktopPageFrame *>()->header()->backLink()->text(), QStringLiteral("← 상담 일지"));
    // Empty, because this button starts a new entry.
    EXPECT_FALSE(page->editingRecord().has_value());

    // The materials page holds the way in.
    DesktopPageRegistry registry = DesktopPageRegistry::standard();
    // Comes from the standard registry and not from journalDeps, so this checks the page as the
    // program builds it.
    QWidget *materials = registry.materialsPage({});
    // The navigator becomes its parent, which puts the page inside the widget that the journal is
    // then pushed onto.
    materials->setParent(navigator);
    materials->setGeometry(navigator->rect());
    materials->show();
    auto *link = materials->findChild<QPushButton *>(QStringLiteral("open-counsel-pdf"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), QStringLiteral("상담 일지 열기"));
    // Taken as a starting point because the journal and the text entry page are already on the
    // navigator.
    const qsizetype before = navigator->pushed.size();
    QTest::mouseClick(link, Qt::LeftButton);
    // Checked right after the click with no waiting, so the push has to happen within the click
    // itself.
    ASSERT_EQ(navigator->pushed.size(), before + 1);
    auto *pushed = qobject_cast<RecordsPage *>(navigator->pushed.last().data());
    ASSERT_NE(pushed, nullptr);
    pushed->setFocus();
    QTest::keyClick(pushed, Qt::Key_Escape);
    // This journal was opened by the materials page, so Escape really takes it off the navigator.
    // The one from openJournal would just count the close.
    EXPECT_EQ(navigator->pushed.size(), before);
    // Deleted here and not left to the navigator, so it is gone while the store and the session
    // still exist.
    delete materials;
}

} // namespace
} // namespace norvash
