// The record detail dialog over a real account database signed in to the
// development service in this process: what it shows of each kind of record,
// and its actions driven with mouse clicks and keys.
#include "CounselEntryFixture.h"
#include "StoredRecordRows.h"
#include "support/ProgramRoot.h"

#include "data/RecordQueries.h"
#include "desktop/records/CoreRecordDetailDialog.h"
#include "desktop/records/CoreRecordDetailText.h"
#include "desktop/records/StudentPickerModal.h"
#include "domain/RecordIntegrity.h"
#include "domain/RecordLabels.h"
#include "platform/PlatformShell.h"
#include "shared/session/SharedSession.h"
#include "shared/imports/M4PendingImportCard.h"
#include "shared/records/MemoChip.h"
#include "shared/speakers/TranscriptText.h"
#include "ui/KitText.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

namespace norvash {
namespace {

using fake::FakeRequest;
using fake::FakeResponse;

// Shared occurrence time of the stored records, also the default of addRecord. Seal times are
// written as offsets from it, so adding 300 seconds gives 오후 2:10 in the expected seal lines. It
// is not midnight, because the date text leaves out a midnight time.
const QDateTime kRecordAt(QDate(2026, 3, 5), QTime(14, 5));

// --- texts ------------------------------------------------------------------------

RecordQueryItem textItem(RecordKind kind)
{
    // A bare item in memory, with no students, body, seals or capture source, so each test sets
    // just the field whose effect it checks.
    RecordQueryItem item;
    item.id = QStringLiteral("r-1");
    item.kind = kind;
    // Exactly midnight counts as "no time known" in the date text, so items made here show a plain
    // date until a test sets another time.
    item.occurredAt = QDateTime(QDate(2026, 3, 5), QTime(0, 0));
    return item;
}

// These text tests call the formatting functions directly, with no dialog or database, so a
// failure here points at the wording rules and not at the widgets.
TEST(CoreRecordDetailTextTest, headerDateAndHeightFollowTheRecord)
{
    RecordQueryItem observation = textItem(RecordKind::observation);
    // Without students the title starts at the date. With them the names are joined by a comma and
    // a space and put in front, so an empty name list must not leave a stray separator.
    EXPECT_EQ(coreRecordDetailTitle(observation), QStringLiteral("3/5 · 관찰"));
    observation.studentNames = {QStringLiteral("김민준"), QStringLiteral("이서연")};
    EXPECT_EQ(coreRecordDetailTitle(observation), QStringLiteral("김민준, 이서연 · 3/5 · 관찰"));
    EXPECT_EQ(coreRecordDetailSubtitle(observation), std::nullopt);

    // The three counselling kinds share one subtitle rule. The item starts with no capture source
    // and gives "직접 작성". A source of "recording" gives "녹음", and a transcript in asrText then adds
    // "원문 있음". The steps build on the same item, so their order matters.
    for (RecordKind kind : {RecordKind::counselStudent, RecordKind::counselParent, RecordKind::counselUnknown}) {
        RecordQueryItem counsel = textItem(kind);
        EXPECT_EQ(coreRecordDetailSubtitle(counsel), QStringLiteral("직접 작성"));
        // A phone's recording, whose transcript stayed with the phone and the service.
        counsel.captureSource = QStringLiteral("recording");
        EXPECT_EQ(coreRecordDetailSubtitle(counsel), QStringLiteral("녹음"));
        counsel.asrText = QStringLiteral("선생님 안녕");
        EXPECT_EQ(coreRecordDetailSubtitle(counsel), QStringLiteral("녹음 · 원문 있음"));
    }

    // The rows separate a missing time from a real one. 00:00:00 prints no time, while 00:00:01 is
    // a real time and prints "오전 12:00". The period is added last, after the time when there is
    // one, so 9:30 in period 3 reads "오전 9:30 · 3교시".
    const struct {
        QTime time;
        std::optional<qint64> period;
        QString text;
    } dates[] = {
        {QTime(0, 0), std::nullopt, QStringLiteral("2026년 3월 5일 (목)")},
        {QTime(14, 5), std::nullopt, QStringLiteral("2026년 3월 5일 (목) 오후 2:05")},
        {QTime(0, 0, 1), std::nullopt, QStringLiteral("2026년 3월 5일 (목) 오전 12:00")},
        {QTime(0, 0), 3, QStringLiteral("2026년 3월 5일 (목) · 3교시")},
        {QTime(9, 30), 3, QStringLiteral("2026년 3월 5일 (목) 오전 9:30 · 3교시")},
    };
    for (const auto &d : dates) {
        SCOPED_TRACE(d.text.toStdString());
        RecordQueryItem item = textItem(RecordKind::observation);
        item.occurredAt = QDateTime(QDate(2026, 3, 5), d.time);
        item.period = d.period;
        EXPECT_EQ(coreRecordDetailDate(item), d.text);
    }

    // The body takes the window height less a reserved part, held between 320 and 720. For 400 the
    // remainder is 186, so the floor of 320 applies. For 1400 it is 1186, so the ceiling of 720
    // applies. For 800 the remainder of 586 lies inside the range and is used as it is.
    EXPECT_EQ(coreRecordDetailBodyHeight(400, 1.0), 320);
    EXPECT_EQ(coreRecordDetailBodyHeight(1400, 1.0), 720);
    EXPECT_EQ(coreRecordDetailBodyHeight(800, 1.0), 800 - 214);
    // At a factor of 1.5 the reserved part grows from 214 to 253, which leaves 547 of 800. The
    // reserve does not simply scale with the factor, since 214 times 1.5 would be 321.
    EXPECT_EQ(coreRecordDetailBodyHeight(800, 1.5), 800 - (72 + 112 + 45 + 24));
}

// The seal lines are built from the list of seals and a comparison of the body's present hash with
// the sealed one. The test grows one item step by step, so each expectation depends on the changes
// made above it.
TEST(CoreRecordDetailTextTest, sealLinesTellWhetherTheBodyStillMatches)
{
    RecordQueryItem item = textItem(RecordKind::observation);
    item.occurredAt = kRecordAt;
    item.body = QStringLiteral("점심시간에 친구를 도와줌");
    // A body alone is not enough: without any seal the function returns no lines at all, not an
    // empty list, and the dialog can leave the whole block out.
    EXPECT_EQ(coreRecordDetailSealLines(item), std::nullopt);
    // The seal holds the hash of the canonical form of the present body, so the two match and no
    // "수정됨" line follows. Its time of 14:10 differs from the occurrence at 14:05, which shows that
    // the second line is taken from the seal and not from the record.
    item.seals.append({QStringLiteral("s-1"), item.id, QStringLiteral("original"), canonicalBodySha256(*item.body),
                       QDateTime(QDate(2026, 3, 5), QTime(14, 10))});
    const QStringList base{QStringLiteral("일어난 시각  2026년 3월 5일 오후 2:05"),
                           QStringLiteral("적은 시각  2026년 3월 5일 오후 2:10")};
    EXPECT_EQ(coreRecordDetailSealLines(item), base + QStringList{QStringLiteral("원본 지문 있음")});

    // A "wrapup" seal adds its own time line between the two base times and the fingerprint line.
    // Its hash "ab" can match no body.
    item.seals.append({QStringLiteral("s-2"), item.id, QStringLiteral("wrapup"), QStringLiteral("ab"),
                       QDateTime(QDate(2026, 3, 6), QTime(9, 0))});
    // Changing the body after sealing makes its hash differ from the original seal. That alone
    // brings the "수정됨" line, before any revision has been counted.
    item.body = QStringLiteral("점심시간에 친구를 도와줌. 고침");
    const QStringList changed = base + QStringList{QStringLiteral("고정 시각  2026년 3월 6일 오전 9:00"),
                                                   QStringLiteral("원본 지문 있음")};
    EXPECT_EQ(coreRecordDetailSealLines(item), changed + QStringList{QStringLiteral("수정됨")});
    // With a revision count the closing line names the number of changes instead of the bare
    // "수정됨". The hash still differs, so both forms are tested on the same changed body.
    item.revisionCount = 2;
    EXPECT_EQ(coreRecordDetailSealLines(item), changed + QStringList{QStringLiteral("처음 받은 뒤 수정됨 2회")});
}

TEST(CoreRecordDetailTextTest, aBlankBodySaysTheFirstThatApplies)
{
    // This entry has an original of two spaces and a draft with padding. It shows that a blank
    // original is passed over as if it were missing, and that the chosen text is trimmed before it
    // is shown.
    CounselRecord entry;
    entry.originalText = QStringLiteral("  ");
    entry.aiDraft = QStringLiteral(" 정리된 초안 ");
    // The copy is taken after the draft was set, so this entry holds both texts. Only then does
    // the first case prove that the original wins over the draft.
    CounselRecord typed = entry;
    typed.originalText = QStringLiteral("직접 쓴 글\n");
    // The clock stands at 10:20, so an import from 9:00 is 80 minutes old and counts as stalled,
    // while one from 10:00 is 20 minutes old and counts as fresh. Moving the clock or the record
    // times can push a case over that limit.
    VirtualClock clock(QDateTime(QDate(2026, 3, 5), QTime(10, 20)));

    // The body is whitespace rather than absent, so these cases also check that the fallback
    // treats a blank body like an empty one.
    const auto item = [](RecordKind kind, QTime at, std::optional<QString> summary = std::nullopt) {
        RecordQueryItem made = textItem(kind);
        made.occurredAt = QDateTime(QDate(2026, 3, 5), at);
        made.body = QStringLiteral(" \n");
        made.summary = std::move(summary);
        return made;
    };
    // The cases follow the order of precedence: original, draft, summary, then a message by kind
    // and age. The chat with a summary is from 8:00 and would count as stalled, so its summary
    // must win over the age message. The observation from 9:00 is just as old as the stalled chat,
    // yet gets "(내용 없음)", because age matters just for imports.
    const struct {
        const char *name;
        RecordQueryItem record;
        std::optional<CounselRecord> entry;
        QString text;
    } cases[] = {
        {"the original first", item(RecordKind::counselStudent, QTime(10, 0)), typed, QStringLiteral("직접 쓴 글")},
        {"a blank original gives the draft", item(RecordKind::counselStudent, QTime(10, 0)), entry,
         QStringLiteral("정리된 초안")},
        {"then the summary", item(RecordKind::parentChat, QTime(8, 0), QStringLiteral("요약")), std::nullopt,
         QStringLiteral("요약")},
        {"a stalled chat", item(RecordKind::parentChat, QTime(9, 0)), std::nullopt,
         QStringLiteral("정리하지 못했어요. 원본은 아래에 남아 있어요. 필요 없으면 아래 삭제를 눌러 주세요.")},
        {"a fresh chat", item(RecordKind::parentChat, QTime(10, 0)), std::nullopt,
         QStringLiteral("정리가 끝나면 여기에 내용이 보여요.")},
        {"a fresh document", item(RecordKind::document, QTime(10, 0)), std::nullopt,
         QStringLiteral("정리가 끝나면 여기에 내용이 보여요.")},
        {"anything else", item(RecordKind::observation, QTime(9, 0)), std::nullopt, QStringLiteral("(내용 없음)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coreRecordDetailEmptyBody(c.record, c.entry, clock), c.text);
    }
}

// entriesOf turns stored student rows into the picker's sorted list, and the two match rules
// filter that list. The detail dialog and another page use different rules on the same entries,
// which is why both are checked here.
TEST(CoreRecordDetailTextTest, studentPickerListsByNumberAndMatchesPerPage)
{
    // Builds a row with just the two payload fields the picker needs. A missing number goes in as
    // an empty optional, the same as a student who has not been given one.
    const auto row = [](const QString &id, std::optional<qint64> number, const QString &name) {
        LocalMirrorRow made;
        made.table = QStringLiteral("students");
        made.id = id;
        made.payload = {{QStringLiteral("name"), name}, {QStringLiteral("number"), number}};
        return made;
    };
    // The deleted student has number 1, which would put it ahead of the other numbered rows. Its
    // absence from the result therefore shows that deleted rows are dropped and not merely sorted
    // away.
    LocalMirrorRow gone = row(QStringLiteral("gone"), 1, QStringLiteral("떠난 학생"));
    gone.deletedAt = kRecordAt;
    // The rows are given out of order on purpose, with 13 before 3 and the row without a number in
    // the middle, so the order checked below can come only from the sorting.
    const QList<StudentPickerEntry> entries = StudentPickerModal::entriesOf(
        {row(QStringLiteral("s13"), 13, QStringLiteral("이서연")), row(QStringLiteral("s3"), 3, QStringLiteral("김민준")),
         row(QStringLiteral("none"), std::nullopt, QStringLiteral("박3호")), gone,
         row(QStringLiteral("s4"), 4, QStringLiteral("최하늘"))});
    QStringList ids;
    QStringList labels;
    for (const StudentPickerEntry &entry : entries) {
        ids.append(entry.id);
        labels.append(StudentPickerModal::rowLabel(entry));
    }
    // Numbers are compared as numbers: 3, 4, 13. Compared as text, "13" would come before "3". A
    // student without a number goes first and shows a dash in place of it.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("none"), QStringLiteral("s3"), QStringLiteral("s4"), QStringLiteral("s13")}));
    EXPECT_EQ(labels.first(), QStringLiteral("—번 · 박3호"));
    EXPECT_EQ(labels.at(1), QStringLiteral("3번 · 김민준"));

    // Applies a rule to the sorted entries one at a time, so the ids found keep the picker's order
    // and can be compared as an exact list.
    const auto matching = [&](const StudentPickerModal::MatchRule &rule, const QString &search) {
        QStringList found;
        for (const StudentPickerEntry &entry : entries)
            if (rule(entry, search))
                found.append(entry.id);
        return found;
    };
    // The digit 3 is found in three ways: in the name "박3호", as the number 3, and inside the
    // number 13. Student 4 has it in neither field and must be left out.
    const QStringList threes{QStringLiteral("none"), QStringLiteral("s3"), QStringLiteral("s13")};
    EXPECT_EQ(matching(&StudentPickerModal::numberAndNameContain, QStringLiteral("3")), threes);
    EXPECT_EQ(matching(&StudentPickerModal::nameOrNumberContains, QStringLiteral("3")), threes);
    // Only the detail's rule reads number and name as one text.
    EXPECT_EQ(matching(&StudentPickerModal::numberAndNameContain, QStringLiteral("3 김")), QStringList{QStringLiteral("s3")});
    // The search spans the end of the number and the start of the name. This rule looks at each
    // field by itself, and neither "3" nor "김민준" contains "3 김", so nothing is found.
    EXPECT_TRUE(matching(&StudentPickerModal::nameOrNumberContains, QStringLiteral("3 김")).isEmpty());
}

// --- the dialog -------------------------------------------------------------------

class CoreRecordDetailTest : public test::CounselEntryFixture {
protected:
    // Sets up what every dialog test shares: a root widget that provides the session, a recording
    // platform shell, a statement hook for injected faults, three students and a query object on
    // the account's database.
    void SetUp() override
    {
        test::CounselEntryFixture::SetUp();
        // A failed ASSERT in the base set-up returns from that method alone. Without this check
        // the lines below would go on to use a window or session that may not exist.
        if (HasFatalFailure())
            return;
        root = new test::ProgramRoot(window.get(), instance->session.get());
        // The current shell is a process-wide pointer to a member of this fixture. TearDown has to
        // clear it again, or it would outlive the object it points to.
        PlatformShell::setCurrent(&platformShell);
        // The hook receives the text of the SQL statements and can throw in their place, which
        // makes storage fail on demand. Tests that need to hold a statement replace this hook with
        // their own, and the two flags then work only if the new hook reads them.
        instance->statementHook = [this](const QString &sql) {
            // This fragment has to match the SQL of the read by id word for word. If the query is
            // reworded the fault silently stops firing, and the tests that wait for the failed
            // state time out.
            if (failRecordReads && sql.contains(QStringLiteral("r.deleted_at IS NULL AND r.id = ?")))
                throw DatabaseException(QStringLiteral("Injected storage fault"));
            if (failLinks && sql.contains(QStringLiteral("INSERT INTO record_students")))
                throw DatabaseException(QStringLiteral("Injected storage fault"));
        };
        // The numbers 3 and 13 share a digit, so typing 3 into the picker finds both, and their
        // order tells numeric from text sorting.
        putStudent(QStringLiteral("st-mj"), QStringLiteral("김민준"), 3);
        putStudent(QStringLiteral("st-sy"), QStringLiteral("이서연"), 13);
        // This student has no number but a digit in the name. It covers the dash label and a
        // search that matches through the name, and it is stored directly because it needs an
        // empty number.
        test::runCoro(repos().students().put(StudentEntity{QStringLiteral("st-no"), QStringLiteral("c1"), QStringLiteral("박3호"), std::nullopt}));
        queries = std::make_unique<RecordQueries>(scope().sharedDatabase());
    }

    // Order matters here: the dialogs are closed and their pending events run while the session
    // and its storage still exist. The shell pointer is cleared next, and the base class then
    // takes the rest down.
    void TearDown() override
    {
        while (top())
            top()->pop();
        QCoreApplication::processEvents();
        PlatformShell::setCurrent(nullptr);
        test::CounselEntryFixture::TearDown();
    }

    // Stores a record and returns its id. A body of nullopt stores no text, which leads the dialog
    // to its fallback texts, and extra carries further columns such as the review state.
    QString addRecord(const QString &kind, std::optional<QString> body, const QStringList &studentIds,
                      const QDateTime &at = kRecordAt, const MirrorPayload &extra = {})
    {
        return test::putStoredRecord(repos(), kind, std::move(body), studentIds, at, extra);
    }

    void seal(const QString &recordId, const QString &kind, const QString &sha, const QDateTime &at)
    {
        test::putStoredRecordSeal(scope().database(), recordId, kind, sha, at);
    }

    // A counselling session of the record, stored on this computer only.
    void addSession(const QString &sessionId, const QString &recordId, const QString &status, MirrorPayload texts = {})
    {
        // The common columns of a session. The student is fixed to st-mj, so records that get a
        // session should be linked to that student. The status decides whether the counsel store
        // offers an entry: the tests rely on "confirmed" giving one and "processing" giving none.
        MirrorPayload session{{QStringLiteral("student_id"), QStringLiteral("st-mj")},
                              {QStringLiteral("record_id"), recordId},
                              {QStringLiteral("topics"), QStringList{QStringLiteral("peer")}},
                              {QStringLiteral("source"), QStringLiteral("text")},
                              {QStringLiteral("status"), status},
                              {QStringLiteral("format_key"), QStringLiteral("fmt_neis")},
                              {QStringLiteral("occurred_at"), kRecordAt},
                              {QStringLiteral("academic_year"), 2025}};
        // The caller's values are set after the common ones, so they can add columns such as
        // input_text and also override any column above.
        for (const QString &key : texts.keys())
            session.set(key, texts.value(key));
        test::runCoro(repos().put(QStringLiteral("sessions"), std::move(session), sessionId));
    }

    // Opens the dialog on the record and waits for its content.
    std::shared_ptr<test::Started<bool>> open(const QString &recordId, CoreRecordDetailOptions options = {},
                                              bool waitForContent = true)
    {
        // The record is read here before the dialog does its own load. A test that blocks or fails
        // that read must therefore fetch the item first and call openItem, or this line would hang
        // or fail before a dialog exists.
        const std::optional<RecordQueryItem> item = test::runCoro(queries->recordById(recordId));
        EXPECT_TRUE(item.has_value());
        // An ASSERT cannot be used in a function that returns a value, so a missing record is
        // reported by the EXPECT above and an empty item is passed on instead of reading an empty
        // optional.
        return openItem(item.value_or(RecordQueryItem{}), std::move(options), waitForContent);
    }
    std::shared_ptr<test::Started<bool>> openItem(RecordQueryItem item, CoreRecordDetailOptions options = {},
                                                  bool waitForContent = true)
    {
        // Fills in the fixture's store and a counting callback where the test gave none. A test
        // that passes its own onChanged gets no counting in the changes member.
        if (!options.store)
            options.store = &store;
        if (!options.onChanged)
            options.onChanged = [this] { ++changes; };
        // Starts the dialog's coroutine without waiting for its end, since it finishes when the
        // dialog closes. The returned object tells through done and value when that happened and
        // with what result.
        auto opened = test::start(showDesktopCoreRecordDetail(root, *queries, std::move(item), repos(),
                                                              std::move(options)));
        EXPECT_TRUE(test::waitUntil([this] { return dialog() != nullptr; }));
        // Tests that hold the first read pass false here, because the content cannot arrive until
        // they release it.
        if (waitForContent)
            EXPECT_TRUE(test::waitUntil([this] { return dialog() && !dialog()->isLoading(); }));
        // Widgets added to a shown parent show on the next turn of the loop.
        QCoreApplication::processEvents();
        return opened;
    }

    // The open record dialog, also beneath another dialog.
    _CoreRecordDetailDialog *dialog() const
    {
        // A popped dialog can remain a child of the window while it closes. Skipping overlays that
        // are closing keeps a helper from reading the old dialog when a test opens a second one.
        for (_CoreRecordDetailDialog *found : window->findChildren<_CoreRecordDetailDialog *>())
            if (const ModalOverlay *overlay = ModalOverlay::of(found); overlay && !overlay->isClosing())
                return found;
        return nullptr;
    }

    // The named texts are shown by different widget classes, so each class is tried in turn and
    // the plainText property comes last. An absent dialog or widget gives an empty string, so
    // absence is better checked with findChild than by comparing with an empty text.
    QString textOf(const QString &name) const
    {
        _CoreRecordDetailDialog *d = dialog();
        if (!d)
            return QString();
        if (auto *text = d->findChild<KoreanWordText *>(name))
            return text->text();
        if (auto *text = d->findChild<ElidedText *>(name))
            return text->text();
        if (auto *transcript = d->findChild<TranscriptText *>(name))
            return transcript->text();
        if (QWidget *widget = d->findChild<QWidget *>(name))
            return widget->property("plainText").toString();
        return QString();
    }
    // Whether a text of the topmost dialog reads so.
    bool cardSays(const QString &text) const
    {
        // Looks at the topmost card, which may be a confirmation above the record dialog, and
        // compares whole texts. A message with one extra character does not count.
        if (!card())
            return false;
        for (KoreanWordText *shown : card()->findChildren<KoreanWordText *>())
            if (shown->text() == text)
                return true;
        for (QLabel *shown : card()->findChildren<QLabel *>())
            if (shown->text() == text)
                return true;
        return false;
    }
    QPushButton *detailButton(const QString &name) const
    {
        // Returns null when the dialog or the button is missing. Tests use that to assert a button
        // was not built, and click() turns it into a failure with a message.
        return dialog() ? dialog()->findChild<QPushButton *>(name) : nullptr;
    }
    bool shows(const QString &name) const
    {
        // Visibility is judged relative to the dialog, so a widget counts as shown when neither it
        // nor a parent inside the dialog is hidden, whatever the state of the window around it.
        QWidget *widget = dialog() ? dialog()->findChild<QWidget *>(name) : nullptr;
        return widget && widget->isVisibleTo(dialog());
    }
    QStringList footerLabels() const
    {
        // Hidden buttons are left out, and the labels come in the order findChildren returns them.
        // Tests compare the whole list, so a new footer button or a changed order of creation
        // shows up in them.
        QStringList labels;
        if (QWidget *footer = dialog() ? dialog()->findChild<QWidget *>(QStringLiteral("desktop-record-detail-footer")) : nullptr)
            for (QPushButton *button : footer->findChildren<QPushButton *>())
                if (button->isVisibleTo(footer))
                    labels.append(button->text());
        return labels;
    }
    QStringList chipLabels() const
    {
        // The "학생 추가" chip is a MemoChip as well, so it appears in this list after the students,
        // and a record without students still gives one label.
        QStringList labels;
        if (dialog())
            for (MemoChip *chip : dialog()->findChildren<MemoChip *>())
                if (chip->isVisibleTo(dialog()))
                    labels.append(chip->label());
        return labels;
    }
    void click(QAbstractButton *target)
    {
        // A failed ASSERT leaves this helper but not the calling test. The check for enabled
        // matters because Qt ignores a click on a disabled button, and the test would otherwise
        // fail much later in some wait.
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isEnabled()) << target->objectName().toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // The count must be taken before the action that causes the reload. If it were read
    // afterwards, a quick reload could already be included, and this would wait for one that does
    // not come.
    void waitForReload(int afterLoads)
    {
        EXPECT_TRUE(test::waitUntil([&] { return dialog() && dialog()->loadCount() > afterLoads && !dialog()->isLoading(); }));
        QCoreApplication::processEvents();
    }
    QList<SqlRow> links(const QString &recordId)
    {
        // Reads the links straight from the table, not through the dialog, and skips the ones
        // marked as deleted, so a removed student no longer counts.
        return test::runCoro(scope().database().selectRows(
            QStringLiteral("SELECT student_id, role FROM record_students WHERE record_id = ? AND deleted_at IS NULL "
                           "ORDER BY student_id"),
            {recordId}));
    }
    std::optional<QString> primaryOf(const QString &recordId)
    {
        const QList<SqlRow> rows = test::runCoro(scope().database().selectRows(
            QStringLiteral("SELECT primary_student_id FROM records WHERE id = ?"), {recordId}));
        // A missing record and a record without a primary student both give nullopt. Callers that
        // need to tell them apart have to check the record itself.
        if (rows.isEmpty() || rows[0].value(QStringLiteral("primary_student_id")).isNull())
            return std::nullopt;
        return rows[0].text(QStringLiteral("primary_student_id"));
    }
    void closeDialog(const std::shared_ptr<test::Started<bool>> &opened)
    {
        // Closes whatever is open from the top down and then waits for the coroutine to end, since
        // the result in value is meaningful only once done is set.
        while (top())
            top()->pop();
        EXPECT_TRUE(test::waitUntil([&] { return opened->done; }));
    }
    // Picks a student in the open "학생 추가" chooser.
    void pickStudent(const QString &studentId)
    {
        // The title is awaited first because the chooser opens asynchronously after the click on
        // the chip.
        ASSERT_TRUE(test::waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("학생 추가"); }));
        auto *row = find<QPushButton>(u"student-picker-" + studentId);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton);
        // Returns as soon as the record dialog is on top again. The link may still be being
        // written then, so callers go on to wait for the reload or for the busy state.
        ASSERT_TRUE(test::waitUntil([this] { return card() && card()->findChild<_CoreRecordDetailDialog *>(); }));
    }

    // Created anew for each test on the shared database of the signed-in account. The dialog
    // receives it by reference, so it has to stay alive while a dialog is open.
    std::unique_ptr<RecordQueries> queries;
    // The page area the dialog is opened from; it provides the session.
    test::ProgramRoot *root = nullptr;
    // Records the paths it is asked to reveal instead of opening a file manager, so the PDF test
    // can read them back.
    RecordingPlatformShell platformShell;
    // Both flags are set by the test and read in the statement hook, which runs on another thread
    // than the widgets. That is why they are atomic.
    std::atomic<bool> failRecordReads = false;
    std::atomic<bool> failLinks = false;
    // Counts the calls of onChanged made through dialogs that openItem started. Tests use it to
    // check that a change is reported once and that a failure or a repeated choice is not.
    int changes = 0;
};

// Covers the plain case from storage to screen: each part of the dialog is compared with what was
// stored, and closing without any change must give false.
TEST_F(CoreRecordDetailTest, showsAnObservationWithItsStudentsSealAndNumber)
{
    // The body has a line break and something that looks like a tag. Both have to come back
    // unchanged below, which would fail if the widget read the text as rich text.
    const QString body = QStringLiteral("점심시간에 김민준이 이서연의 짐을 함께 들어 줌.\n<b>고맙다</b>고 말함.");
    const QString id = addRecord(QStringLiteral("observation"), body, {QStringLiteral("st-mj"), QStringLiteral("st-sy")});
    // The hash is that of the stored body, so the seal lines end with the fingerprint and no
    // "수정됨". The 300 seconds turn 2:05 into the 2:10 of the second line.
    seal(id, QStringLiteral("original"), canonicalBodySha256(body), kRecordAt.addSecs(300));
    auto opened = open(id);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("김민준, 이서연 · 3/5 · 관찰"));
    // The card may have no subtitle widget or a hidden one. Either is accepted, since an
    // observation has no subtitle text.
    EXPECT_FALSE(card()->subtitleText() && card()->subtitleText()->isVisible());
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-date")), QStringLiteral("2026년 3월 5일 (목) 오후 2:05"));
    // No record number has been stored, so the field says that it is still to be issued instead of
    // staying empty.
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-number")), QStringLiteral("번호 발급 전"));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-seal")),
              QStringLiteral("일어난 시각  2026년 3월 5일 오후 2:05\n적은 시각  2026년 3월 5일 오후 2:10\n원본 지문 있음"));
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("김민준"), QStringLiteral("이서연"), QStringLiteral("학생 추가")}));
    EXPECT_EQ(detailButton(QStringLiteral("desktop-record-detail-edit"))->text(), QStringLiteral("고치기"));
    // Text that looks like markup stays as written.
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-body")), body);
    // The edit button of an observation sits beside the text and not in the footer, so the footer
    // has just these two. Print and PDF belong to counselling records.
    EXPECT_EQ(footerLabels(), (QStringList{QStringLiteral("수정 이력"), QStringLiteral("삭제")}));
    // Uses the function checked in the text tests with the real window height, so this line tests
    // that the dialog applies it and not the numbers themselves.
    EXPECT_EQ(dialog()->height(), coreRecordDetailBodyHeight(window->height(), 1.0));
    QTest::qWait(100);
    test::saveScreen(window.get(), QStringLiteral("record-detail"));
    closeDialog(opened);
    EXPECT_EQ(opened->value, false);
}

// The same sealed record is opened three times: with everything on, with the record number
// switched off, and with no session at all. Each opening must start a new dialog, as the switches
// are checked on fresh content.
TEST_F(CoreRecordDetailTest, switchesDecideTheNumberAndSealLines)
{
    const QString body = QStringLiteral("복도에서 뛰지 않기로 약속함.");
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("복도에서 뛰지 않기로 약속함. 고침"),
                                 {QStringLiteral("st-mj")});
    // The seals hold the hash of the text before "고침" was added, while the stored body has it, so
    // the two differ. The seal times of 60 seconds and one day later appear below as 오후 2:06 and
    // March 6.
    seal(id, QStringLiteral("original"), canonicalBodySha256(body), kRecordAt.addSecs(60));
    seal(id, QStringLiteral("wrapup"), canonicalBodySha256(body), kRecordAt.addDays(1));
    // The number and the revision count are written straight into the row. The count of 2 is what
    // turns the last seal line into "수정됨 2회".
    test::runCoro(scope().database().runStatement(
        QStringLiteral("UPDATE records SET record_no = ?, revision_count = ? WHERE id = ?"),
        {QStringLiteral("2025-0042"), 2, id}));
    auto opened = open(id);
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-number")), QStringLiteral("2025-0042"));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-seal")).split(u'\n'),
              (QStringList{QStringLiteral("일어난 시각  2026년 3월 5일 오후 2:05"),
                           QStringLiteral("적은 시각  2026년 3월 5일 오후 2:06"),
                           QStringLiteral("고정 시각  2026년 3월 6일 오후 2:05"), QStringLiteral("원본 지문 있음"),
                           QStringLiteral("처음 받은 뒤 수정됨 2회")}));
    closeDialog(opened);

    // The catalogue turns the record number off.
    fake::FakeHandler catalogue = service.handler("GET", QStringLiteral("/catalog/config"));
    // The new handler calls the one it replaces and changes a single flag in its answer, so the
    // rest of the catalogue stays as served. The old handler is captured as a copy, which keeps
    // the new one from calling itself.
    service.on("GET", QStringLiteral("/catalog/config"), [catalogue](const FakeRequest &request) {
        FakeResponse response = catalogue(request);
        Json answer = json::parse(response.body);
        answer["features"]["record_no"] = false;
        return FakeResponse::json(200, answer);
    });
    // Changing the service's answer does nothing by itself. The session has to fetch the catalogue
    // again before a new dialog can see the switch.
    test::runCoro(instance->session->refreshCatalogConfig());
    opened = open(id);
    // The widget must not exist, which is stricter than being hidden. The seal block is checked
    // too, to show that the two do not depend on the same switch.
    EXPECT_EQ(dialog()->findChild<QWidget *>(QStringLiteral("desktop-record-detail-number")), nullptr);
    EXPECT_TRUE(shows(QStringLiteral("desktop-record-detail-seal")));
    closeDialog(opened);

    // Without a session coordinator: no switches, no sections; the rest works.
    root->provide(nullptr);
    opened = open(id);
    EXPECT_EQ(dialog()->findChild<QWidget *>(QStringLiteral("desktop-record-detail-seal")), nullptr);
    EXPECT_EQ(dialog()->findChild<QWidget *>(QStringLiteral("desktop-record-detail-sections")), nullptr);
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-body")), QStringLiteral("복도에서 뛰지 않기로 약속함. 고침"));
    click(detailButton(QStringLiteral("desktop-record-detail-history")));
    // There is no event to wait for when nothing should open, so a short wait gives a wrongly
    // opened history dialog the chance to appear before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(DialogHost::of(window.get())->count(), 1);
    closeDialog(opened);
}

// Follows the sources of the body in turn: a transcript, the text of a store entry, a message for
// records without text, and the card of a pending import.
TEST_F(CoreRecordDetailTest, bodyShowsTheTranscriptTheStoreEntryOrAFallback)
{
    // A counselling record whose body is still its session's transcript.
    const QString transcript = QStringLiteral("선생님: 요즘 어때?\n학생: 괜찮아요.");
    const QString voiced = addRecord(QStringLiteral("counsel_student"), transcript, {QStringLiteral("st-mj")});
    // The corrected transcript equals the record's body, and the raw one differs from it. That
    // lets the toggle below be checked by its text, while input_text is there to show that it is
    // not what a transcript record displays.
    addSession(QStringLiteral("ses-voiced"), voiced, QStringLiteral("confirmed"),
               {{QStringLiteral("transcript_text"), transcript},
                {QStringLiteral("transcript_asr_text"), QStringLiteral("선생님 요즘 어때 학생 괜찮아요")},
                {QStringLiteral("input_text"), QStringLiteral("입력")}});
    // The store takes up new sessions on its own time. Opening the dialog earlier could find no
    // entry, and the print and PDF buttons would then be missing.
    ASSERT_TRUE(test::waitUntil([this] { return !store.visibleRecords().isEmpty(); }));
    auto opened = open(voiced);
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("녹음 · 원문 있음"));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-transcript-note")), QStringLiteral("녹음 원문은 이 화면에서 확인해요."));
    // The transcript is shown to be read here, so there is no edit button beside it and no "고치기"
    // in the footer, although the entry can be printed and saved.
    EXPECT_EQ(detailButton(QStringLiteral("desktop-record-detail-edit")), nullptr);
    EXPECT_EQ(footerLabels(), (QStringList{QStringLiteral("수정 이력"), QStringLiteral("삭제"), QStringLiteral("인쇄"),
                                           QStringLiteral("PDF로 저장")}));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-body")), transcript);
    // The first press switches to the raw transcript and the second switches back. The label names
    // the view the next press leads to, not the one being shown.
    click(detailButton(QStringLiteral("desktop-record-detail-original-toggle")));
    EXPECT_TRUE(dialog()->showsOriginal());
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-body")), QStringLiteral("선생님 요즘 어때 학생 괜찮아요"));
    EXPECT_EQ(detailButton(QStringLiteral("desktop-record-detail-original-toggle"))->text(), QStringLiteral("AI가 고친 글 보기"));
    click(detailButton(QStringLiteral("desktop-record-detail-original-toggle")));
    EXPECT_EQ(detailButton(QStringLiteral("desktop-record-detail-original-toggle"))->text(), QStringLiteral("AI가 고치기 전 보기"));
    closeDialog(opened);

    // A typed counselling record shows its store entry's text; a "processing" one has no entry.
    const QString typed = addRecord(QStringLiteral("counsel_student"), std::nullopt, {QStringLiteral("st-mj")});
    // The spaces around the text check that it is trimmed when the dialog shows it in place of the
    // missing body.
    addSession(QStringLiteral("ses-typed"), typed, QStringLiteral("confirmed"),
               {{QStringLiteral("input_text"), QStringLiteral("  직접 적은 상담  ")}});
    const QString processing = addRecord(QStringLiteral("counsel_student"), std::nullopt, {QStringLiteral("st-mj")});
    addSession(QStringLiteral("ses-processing"), processing, QStringLiteral("processing"));
    // Two entries are expected, the voiced and the typed one. The processing session was stored
    // last and is not counted, which is why its record has no text, print or PDF below.
    ASSERT_TRUE(test::waitUntil([this] { return store.visibleRecords().size() == 2; }));
    opened = open(typed);
    EXPECT_EQ(card()->subtitleText()->text(), QStringLiteral("직접 작성"));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-empty")), QStringLiteral("직접 적은 상담"));
    // A typed entry can be changed, so "고치기" joins the footer here, unlike for the transcript
    // above.
    EXPECT_EQ(footerLabels(), (QStringList{QStringLiteral("수정 이력"), QStringLiteral("삭제"), QStringLiteral("인쇄"),
                                           QStringLiteral("PDF로 저장"), QStringLiteral("고치기")}));
    closeDialog(opened);
    opened = open(processing);
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-empty")), QStringLiteral("(내용 없음)"));
    EXPECT_EQ(footerLabels(), (QStringList{QStringLiteral("수정 이력"), QStringLiteral("삭제")}));
    closeDialog(opened);

    // A chat import without text, fresh and stalled.
    const QString chat = addRecord(QStringLiteral("parent_chat"), std::nullopt, {}, QDateTime(QDate(2026, 3, 5), QTime(10, 0)));
    // With no students the title starts at the date, and the chip row holds just the button for
    // adding one.
    opened = open(chat);
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("3/5 · ") + recordKindLabel(RecordKind::parentChat));
    EXPECT_EQ(chipLabels(), QStringList{QStringLiteral("학생 추가")});
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-empty")), QStringLiteral("정리가 끝나면 여기에 내용이 보여요."));
    closeDialog(opened);
    // Moves the fixture's clock on by an hour, with the record left as it is. The same chat then
    // changes from "still being worked on" to "could not be finished" purely by its age.
    now = test::kNow.addSecs(3600);
    opened = open(chat);
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-empty")),
              QStringLiteral("정리하지 못했어요. 원본은 아래에 남아 있어요. 필요 없으면 아래 삭제를 눌러 주세요."));
    closeDialog(opened);

    // A draft import without a session shows its pending card in full.
    const QString draft = addRecord(QStringLiteral("parent_chat"), std::nullopt, {}, kRecordAt,
                                    {{QStringLiteral("review_state"), QStringLiteral("draft")}});
    opened = open(draft);
    auto *pending = dialog()->findChild<M4PendingImportCard *>(QStringLiteral("desktop-record-detail-pending-import"));
    ASSERT_NE(pending, nullptr);
    // The card has a compact form for lists. In the dialog it must be the full one, and it must
    // belong to the record that was opened.
    EXPECT_FALSE(pending->isCompact());
    EXPECT_EQ(pending->recordId(), draft);
    closeDialog(opened);
}

// A very large text must neither be cut nor keep the dialog from opening, and the content must be
// scrollable to its end.
TEST_F(CoreRecordDetailTest, aLongBodyOpensAndScrolls)
{
    QString body;
    // Whole sentences are appended until the limit is reached, which overshoots it a little. The
    // cut afterwards makes the length exact, so the size check can show that no character was
    // lost.
    while (body.size() < 200'000)
        body += QStringLiteral("오늘 교실에서 있었던 일을 길게 적어 둔 기록입니다. ");
    body.truncate(200'000);
    const QString id = addRecord(QStringLiteral("observation"), body, {QStringLiteral("st-mj")});
    auto opened = open(id);
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-body")).size(), 200'000);
    QScrollBar *bar = dialog()->contentScroll()->verticalScrollBar();
    // The range of the scroll bar is known only after the text has been laid out, which happens
    // after the content arrives. Reading the maximum at once could still give zero.
    ASSERT_TRUE(test::waitUntil([bar] { return bar->maximum() > 1000; }));
    bar->setValue(bar->maximum());
    EXPECT_EQ(bar->value(), bar->maximum());
    closeDialog(opened);
}

// Leads one dialog through its views in turn: loading, failed, shown, and missing after the record
// was deleted underneath it.
TEST_F(CoreRecordDetailTest, loadingShowsASpinnerAFailureWithRetryAndAMissingRecord)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("기록"), {QStringLiteral("st-mj")});
    // Read before the hook is replaced, since this query uses the same SQL fragment and would be
    // held by the hook with nobody to release it.
    const std::optional<RecordQueryItem> item = test::runCoro(queries->recordById(id));
    ASSERT_TRUE(item.has_value());
    // The read waits until the spinner has been seen, then fails.
    std::atomic<bool> release = false;
    // Holding the statement here does not stop the test, because it runs on another thread than
    // the event loop. The fault flag is read after the release, so the test decides late whether
    // the read fails. This hook replaces the one from SetUp.
    instance->statementHook = [this, &release](const QString &sql) {
        if (!sql.contains(QStringLiteral("r.deleted_at IS NULL AND r.id = ?")))
            return;
        while (!release)
            QThread::msleep(5);
        if (failRecordReads)
            throw DatabaseException(QStringLiteral("Injected storage fault"));
    };
    // Set before the dialog opens, so that the first load is sure to fail once it has been
    // released.
    failRecordReads = true;
    auto opened = openItem(*item, {}, false);
    EXPECT_TRUE(shows(QStringLiteral("desktop-record-detail-loading")));
    release = true;
    ASSERT_TRUE(test::waitUntil([this] { return dialog()->view() == _CoreRecordDetailDialog::View::failed; }));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-error")), QStringLiteral("기록을 불러오지 못했어요."));
    // Delete and history need a loaded record, so a dialog that failed to load has an empty
    // footer.
    EXPECT_TRUE(footerLabels().isEmpty());
    // The release flag stays true, so the retry is not held up and differs from the first load in
    // just one point: it does not fail.
    failRecordReads = false;
    click(detailButton(QStringLiteral("desktop-record-detail-retry")));
    ASSERT_TRUE(test::waitUntil([this] { return dialog()->view() == _CoreRecordDetailDialog::View::shown; }));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-body")), QStringLiteral("기록"));

    // A reload keeps the content until its result arrives.
    test::runCoro(repos().records().softDelete(id));
    // Taken before the reload starts, as waitForReload needs the earlier count.
    const int loads = dialog()->loadCount();
    dialog()->_reloadRecord();
    // The loading state is set at once, yet the old body stays visible. The spinner belongs to the
    // first load, and a later one must not make the content flicker.
    EXPECT_TRUE(dialog()->isLoading());
    EXPECT_TRUE(shows(QStringLiteral("desktop-record-detail-body")));
    waitForReload(loads);
    // The record was deleted in storage, so the read succeeds but finds nothing. That is a view of
    // its own, with its own message and no retry of a failure.
    EXPECT_EQ(dialog()->view(), _CoreRecordDetailDialog::View::missing);
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-missing")), QStringLiteral("기록을 찾지 못했어요."));
    EXPECT_TRUE(footerLabels().isEmpty());
    closeDialog(opened);
    // The hook refers to a local variable of this test. It has to be removed before the function
    // ends, or a later statement would read a flag that no longer exists.
    instance->statementHook = {};
}

// Adds one student to a record without any, then a second, then the second again, and watches the
// primary student, the links and the reports of change after each step.
TEST_F(CoreRecordDetailTest, addingStudentsLinksThemAndTheFirstBecomesPrimary)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("혼자 책을 읽음"), {});
    auto opened = open(id);
    click(dialog()->findChild<MemoChip *>(QStringLiteral("desktop-record-detail-add-student")));
    ASSERT_TRUE(test::waitUntil([this] { return find<QLineEdit>(QStringLiteral("student-picker-search")) != nullptr; }));
    auto *picker = find<StudentPickerModal>(QStringLiteral("student-picker"));
    ASSERT_NE(picker, nullptr);
    QLineEdit *search = picker->searchField();
    EXPECT_TRUE(test::waitUntil([search] { return search->hasFocus(); }));
    // Six students are listed: the three from SetUp and three that the fixture's account already
    // had.
    EXPECT_EQ(picker->shownIds().size(), 6);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("student-picker-st-no"))->text(), QStringLiteral("—번 · 박3호"));
    QTest::keyClicks(search, QStringLiteral("3"));
    // The number 3, the number 13 and the digit in "박3호" all match. The order is that of the full
    // list, with the student without a number first.
    EXPECT_EQ(picker->shownIds(), (QStringList{QStringLiteral("st-no"), QStringLiteral("st-mj"), QStringLiteral("st-sy")}));
    search->clear();
    EXPECT_EQ(picker->shownIds().size(), 6);
    // Read before the choice is made, because pickStudent returns only after the chooser has
    // closed and the reload may be finished by then.
    int loads = dialog()->loadCount();
    pickStudent(QStringLiteral("st-sy"));
    waitForReload(loads);
    // The record had no primary student, so the first one linked takes that place, in the record
    // row as well as in the links.
    EXPECT_EQ(primaryOf(id), QStringLiteral("st-sy"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("이서연"), QStringLiteral("학생 추가")}));

    click(dialog()->findChild<MemoChip *>(QStringLiteral("desktop-record-detail-add-student")));
    loads = dialog()->loadCount();
    pickStudent(QStringLiteral("st-mj"));
    waitForReload(loads);
    // Adding another student leaves the primary as it was. The first to be added keeps the place,
    // whatever the class numbers are.
    EXPECT_EQ(primaryOf(id), QStringLiteral("st-sy"));
    EXPECT_EQ(links(id).size(), 2);
    EXPECT_EQ(changes, 2);

    // A student already linked: nothing changes, nothing is reported.
    click(dialog()->findChild<MemoChip *>(QStringLiteral("desktop-record-detail-add-student")));
    loads = dialog()->loadCount();
    pickStudent(QStringLiteral("st-mj"));
    // Nothing is expected to happen, so there is nothing to wait for. The pause gives an unwanted
    // reload or report the time to show itself.
    QTest::qWait(100);
    EXPECT_EQ(dialog()->loadCount(), loads);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(links(id).size(), 2);

    // Closing after a change reports it, though nothing popped a result.
    closeDialog(opened);
    // The test popped the dialog without a result, so true can come only from the dialog
    // remembering that it made a change.
    EXPECT_EQ(opened->value, true);
}

// While the link is being written the dialog must accept no input and must not close. When the
// write fails it has to become usable again, with the error logged and shown.
TEST_F(CoreRecordDetailTest, aFailingLinkIsLoggedAndShownAndBusyBlocksEverything)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("기록"), {QStringLiteral("st-mj")});
    auto opened = open(id);
    test::LogCapture logs;
    failLinks = true;
    // Hold the write until the busy state is checked.
    std::atomic<bool> release = false;
    // Holds the insert until the busy state has been checked and then throws. The flag set above
    // is read here, as this hook stands in place of the one from SetUp.
    instance->statementHook = [this, &release](const QString &sql) {
        if (sql.contains(QStringLiteral("INSERT INTO record_students"))) {
            while (!release)
                QThread::msleep(5);
            if (failLinks)
                throw DatabaseException(QStringLiteral("Injected storage fault"));
        }
    };
    click(dialog()->findChild<MemoChip *>(QStringLiteral("desktop-record-detail-add-student")));
    pickStudent(QStringLiteral("st-sy"));
    ASSERT_TRUE(test::waitUntil([this] { return dialog()->isBusy(); }));
    // Goes through the visible buttons inside the dialog, so a button added later is covered
    // without changing the test. The close button belongs to the card around the dialog and is
    // checked by itself below.
    for (QAbstractButton *button : dialog()->findChildren<QAbstractButton *>())
        if (button->isVisibleTo(dialog()) && button->objectName() != QStringLiteral("student-picker-search"))
            EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    EXPECT_FALSE(card()->closeButton()->isEnabled());
    // Escape, a click beside the dialog and the close button are the three ways out for a user.
    // All of them must be refused while the write is running, and the top dialog must not even
    // have begun to close.
    pressEscape();
    clickBarrier();
    QTest::mouseClick(card()->closeButton(), Qt::LeftButton);
    QTest::qWait(50);
    EXPECT_FALSE(top()->isClosing());
    release = true;
    ASSERT_TRUE(test::waitUntil([this] { return !dialog()->isBusy(); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("Add record student")));
    EXPECT_TRUE(snack().startsWith(QStringLiteral("저장하지 못했어요."))) << snack().toStdString();
    // A write that failed is not a change, so neither the callback nor the result of the dialog
    // may report one.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(dialog()->findChild<MemoChip *>(QStringLiteral("desktop-record-detail-add-student"))->isEnabled());
    closeDialog(opened);
    EXPECT_EQ(opened->value, false);
    // Removed because it refers to the local release flag, which ends with this test.
    instance->statementHook = {};
}

// Removing a student follows two paths. An observation asks for a plain confirmation, while a
// counselling record must keep a primary student and asks for another one when the primary leaves.
TEST_F(CoreRecordDetailTest, removingAStudentAsksFirstAndKeepsACounsellingPrimary)
{
    // An observation never asks for a new primary student.
    const QString note = addRecord(QStringLiteral("observation"), QStringLiteral("기록"),
                                   {QStringLiteral("st-mj"), QStringLiteral("st-sy")});
    auto opened = open(note);
    int loads = dialog()->loadCount();
    // This is the first of the two students, the one that would need a replacement on a
    // counselling record. Here the plain confirmation is expected all the same.
    click(dialog()->findChild<QToolButton *>(QStringLiteral("desktop-record-detail-remove-st-mj")));
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("김민준 학생을 이 기록에서 뺄까요?"); }));
    EXPECT_NE(button(QStringLiteral("빼기")), nullptr);
    EXPECT_TRUE(cardSays(QStringLiteral("기록은 남고, 이 학생의 타임라인에서만 빠져요.")));
    QTest::mouseClick(button(QStringLiteral("빼기")), Qt::LeftButton);
    waitForReload(loads);
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("이서연"), QStringLiteral("학생 추가")}));
    closeDialog(opened);

    // A counselling record: the primary asks for a replacement; a cancelled choice changes nothing.
    const QString counsel = addRecord(QStringLiteral("counsel_student"), QStringLiteral("상담"),
                                      {QStringLiteral("st-mj"), QStringLiteral("st-sy")});
    opened = open(counsel);
    click(dialog()->findChild<QToolButton *>(QStringLiteral("desktop-record-detail-remove-st-mj")));
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("새 대표 학생 선택"); }));
    // The choice has no close button, so the test leaves it with "취소". That must bring the record
    // dialog back with both links in place.
    EXPECT_EQ(card()->closeButton(), nullptr);
    QTest::mouseClick(button(QStringLiteral("취소")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->findChild<_CoreRecordDetailDialog *>(); }));
    EXPECT_EQ(links(counsel).size(), 2);

    loads = dialog()->loadCount();
    click(dialog()->findChild<QToolButton *>(QStringLiteral("desktop-record-detail-remove-st-mj")));
    ASSERT_TRUE(test::waitUntil([this] { return find<QPushButton>(QStringLiteral("desktop-record-detail-primary-st-sy")) != nullptr; }));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("desktop-record-detail-primary-st-sy")), Qt::LeftButton);
    // No further confirmation comes after the choice. Picking the new primary both moves the
    // primary to that student and removes the old one, followed by one reload.
    waitForReload(loads);
    EXPECT_EQ(primaryOf(counsel), QStringLiteral("st-sy"));
    EXPECT_EQ(chipLabels(), (QStringList{QStringLiteral("이서연"), QStringLiteral("학생 추가")}));

    // The last student of a counselling record stays.
    click(dialog()->findChild<QToolButton *>(QStringLiteral("desktop-record-detail-remove-st-sy")));
    // With one student left there is nobody to take the place, so the removal is refused with a
    // message, and the count below shows that no dialog was opened for it.
    EXPECT_TRUE(test::waitUntil([this] {
        return snack() == QStringLiteral("상담 기록에는 대표 학생이 필요해요. 다른 학생을 먼저 추가해 주세요.");
    }));
    EXPECT_EQ(DialogHost::of(window.get())->count(), 1);
    EXPECT_EQ(links(counsel).size(), 1);
    closeDialog(opened);
}

// Deletes a record through the confirmation, once cancelled and once confirmed, and brings it back
// through the undo in the message.
TEST_F(CoreRecordDetailTest, deletionMovesToTheTrashWithUndo)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("지울 기록"), {QStringLiteral("st-mj")});
    auto opened = open(id);
    click(detailButton(QStringLiteral("desktop-record-detail-delete")));
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("기록을 삭제할까요?"); }));
    EXPECT_TRUE(cardSays(QStringLiteral("삭제한 기록은 설정의 휴지통에서 복원할 수 있어요.")));
    // Cancelled: nothing happens.
    QTest::mouseClick(button(QStringLiteral("취소")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->findChild<_CoreRecordDetailDialog *>(); }));
    click(detailButton(QStringLiteral("desktop-record-detail-delete")));
    // The footer of the record dialog has a button "삭제" too. Waiting until the top card no longer
    // holds the record dialog makes sure that the button found is the one of the confirmation.
    ASSERT_TRUE(test::waitUntil([this] { return button(QStringLiteral("삭제")) != nullptr && card()->findChild<_CoreRecordDetailDialog *>() == nullptr; }));
    QTest::mouseClick(button(QStringLiteral("삭제")), Qt::LeftButton);
    // Here the dialog closes by itself after the deletion, so the test waits for its end instead
    // of popping it.
    ASSERT_TRUE(test::waitUntil([&] { return opened->done; }));
    EXPECT_EQ(opened->value, true);
    EXPECT_EQ(changes, 1);
    // The query by id leaves deleted records out, so finding nothing means the record is in the
    // trash, not that its row is gone. The undo below depends on that.
    EXPECT_EQ(test::runCoro(queries->recordById(id)), std::nullopt);
    ASSERT_EQ(snack(), QStringLiteral("기록을 휴지통으로 옮겼어요."));
    QPushButton *undo = nullptr;
    // The undo button is found by its label, since the message area may hold other buttons as
    // well.
    for (QPushButton *b : snacks()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("되돌리기"))
            undo = b;
    ASSERT_NE(undo, nullptr);
    QTest::mouseClick(undo, Qt::LeftButton);
    // The undo runs after the dialog has closed and still reports a change through the same
    // callback: one for the deletion and one for the restoring.
    ASSERT_TRUE(test::waitUntil([this] { return changes == 2; }));
    EXPECT_NE(test::runCoro(queries->recordById(id)), std::nullopt);
}

// The undo in the message can outlive both the dialog and the account's session. This checks the
// moment when it is pressed after the storage has been closed.
TEST_F(CoreRecordDetailTest, theUndoOfADeletionDoesNothingOnceTheAccountHasSignedOut)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("지울 기록"), {QStringLiteral("st-mj")});
    auto opened = open(id);
    click(detailButton(QStringLiteral("desktop-record-detail-delete")));
    ASSERT_TRUE(test::waitUntil([this] { return button(QStringLiteral("삭제")) != nullptr && card()->findChild<_CoreRecordDetailDialog *>() == nullptr; }));
    QTest::mouseClick(button(QStringLiteral("삭제")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return opened->done; }));
    ASSERT_EQ(snack(), QStringLiteral("기록을 휴지통으로 옮겼어요."));
    // A guarded pointer, since the message and its button could be destroyed during the sign-out.
    // It would then read as null instead of pointing to a deleted widget.
    QPointer<QPushButton> undo;
    for (QPushButton *b : snacks()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("되돌리기"))
            undo = b;
    ASSERT_NE(undo, nullptr);

    // Signed out while the message still shows: the account's storage is
    // closed (and, once nothing holds it, gone), so the undo must not reach it.
    test::runCoro(instance->session->signOut());
    // Makes sure that the session no longer offers any storage, as the rest of the test would
    // prove nothing if the sign-out had left it open.
    ASSERT_EQ(instance->session->repositories(), nullptr);
    test::LogCapture logs;
    QTest::mouseClick(undo, Qt::LeftButton);
    QTest::qWait(200);
    // The one change is the deletion from before. The log is checked as well, because the undo has
    // to leave off quietly and not try, fail and report an error.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(logs.contains(QStringLiteral("restore record"))) << logs.lines().join(u'\n').toStdString();
}

// Editing takes three ways: an observation is edited in a dialog above this one, a counselling
// text goes to the callback if one was given, and otherwise to the text entry page of the shell.
TEST_F(CoreRecordDetailTest, editingAnObservationReloadsAndACounsellingTextGoesToTheTextEntryPage)
{
    const QString note = addRecord(QStringLiteral("observation"), QStringLiteral("처음 쓴 메모"), {QStringLiteral("st-mj")});
    auto opened = open(note);
    click(detailButton(QStringLiteral("desktop-record-detail-edit")));
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->titleText()->text() == QStringLiteral("메모 고치기"); }));
    auto *field = card()->findChild<QPlainTextEdit *>();
    ASSERT_NE(field, nullptr);
    field->setPlainText(QStringLiteral("고쳐 쓴 메모"));
    // Both counters are read before saving. One counts loads that finished, the other loads that
    // were started, and the wait below needs both.
    const int loads = dialog() ? dialog()->loadCount() : 0;
    const quint64 started = dialog() ? dialog()->loadsStarted() : 0;
    QPushButton *save = button(QStringLiteral("저장"));
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([this] { return card() && card()->findChild<_CoreRecordDetailDialog *>(); }));
    // Reloaded after the save, then again after the sync; when the sync ends first, the
    // second load supersedes the first and only it finishes.
    ASSERT_TRUE(test::waitUntil([&] {
        // Two loads must have started but just one needs to finish. If 1 was started and 1
        // finished before the save, then 3 started with 2 finished is enough, which is the case
        // where the later load overtook the earlier one. Waiting for two finished loads would hang
        // there.
        return dialog()->loadsStarted() >= started + 2 && dialog()->loadCount() >= loads + 1 && !dialog()->isLoading();
    }, std::chrono::milliseconds(10000)));
    EXPECT_EQ(textOf(QStringLiteral("desktop-record-detail-body")), QStringLiteral("고쳐 쓴 메모"));
    // One saved edit gives one report, although the dialog loaded the record more than once
    // because of it.
    EXPECT_EQ(changes, 1);
    closeDialog(opened);

    // The counselling "고치기" with an opener that edits: closes, then calls it after the frame.
    const QString typed = addRecord(QStringLiteral("counsel_student"), std::nullopt, {QStringLiteral("st-mj")});
    addSession(QStringLiteral("ses-edit"), typed, QStringLiteral("confirmed"),
               {{QStringLiteral("input_text"), QStringLiteral("상담 원문")}});
    ASSERT_TRUE(test::waitUntil([this] { return !store.visibleRecords().isEmpty(); }));
    QList<CounselRecord> edited;
    CoreRecordDetailOptions options;
    // Collects the entries it is handed, so the test can check both when the call came and which
    // entry it was given.
    options.onEditCounsel = [&edited](CounselRecord entry) { edited.append(entry); };
    opened = open(typed, options);
    // Clicked directly and not through click(), because that helper runs the event loop
    // afterwards. The callback could then arrive before the next line has checked that it was not
    // called at once.
    QTest::mouseClick(detailButton(QStringLiteral("desktop-record-detail-edit-counsel")), Qt::LeftButton);
    EXPECT_TRUE(edited.isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return opened->done && edited.size() == 1; }));
    EXPECT_EQ(opened->value, true);
    // The callback gets the store's entry, whose id is that of the session and not that of the
    // record.
    EXPECT_EQ(edited[0].id, QStringLiteral("ses-edit"));

    // Without it the shell pushes the text entry page on the entry.
    makeShell(root);
    const std::optional<RecordQueryItem> item = test::runCoro(queries->recordById(typed));
    // This opening does not go through openItem, so the store has to be set by hand. No edit
    // callback is given, and that is what sends the button to the shell's page.
    CoreRecordDetailOptions plain;
    plain.store = &store;
    // The dialog is opened from the shell this time, since the page to edit on is found through
    // the widget it was opened from.
    opened = test::start(showDesktopCoreRecordDetail(shell, *queries, *item, repos(), plain));
    ASSERT_TRUE(test::waitUntil([this] { return detailButton(QStringLiteral("desktop-record-detail-edit-counsel")) != nullptr; }));
    click(detailButton(QStringLiteral("desktop-record-detail-edit-counsel")));
    ASSERT_TRUE(test::waitUntil([&] { return opened->done && page != nullptr && page->isVisible(); }));
    auto *title = page->findChild<ElidedText *>(QStringLiteral("d-page-title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("상담 기록 고치기"));
    // The page must hold the existing entry. An empty value here would mean that it had opened for
    // writing a new record.
    ASSERT_TRUE(page->editingRecord().has_value());
    EXPECT_EQ(page->editingRecord()->id, QStringLiteral("ses-edit"));
}

// Goes through saving, revealing the file, a cancelled save, printing, and both failures. The
// order matters, as the fonts are taken away for the last part.
TEST_F(CoreRecordDetailTest, pdfSavesAndPrintsTheCounsellingLog)
{
    const QString typed = addRecord(QStringLiteral("counsel_student"), std::nullopt, {QStringLiteral("st-mj")});
    addSession(QStringLiteral("ses-pdf"), typed, QStringLiteral("confirmed"),
               {{QStringLiteral("input_text"), QStringLiteral("PDF로 남길 상담")}});
    ASSERT_TRUE(test::waitUntil([this] { return !store.visibleRecords().isEmpty(); }));
    printer.setAccept(true);
    // The folder and the saved file in it are removed when the test ends, so nothing is left on
    // the computer.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("saved.pdf"));
    saveDialog.setAnswer(path);
    auto opened = open(typed);
    click(detailButton(QStringLiteral("desktop-record-detail-pdf")));
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("PDF를 저장했어요."); }));
    ASSERT_EQ(saveDialog.requests().size(), 1);
    // The suggested name is made of the student, the date of the record and "상담", so March 5, 2026
    // becomes 20260305.
    EXPECT_EQ(saveDialog.requests()[0].suggestedName, QStringLiteral("김민준_20260305_상담.pdf"));
    EXPECT_TRUE(QFileInfo::exists(path));
    QPushButton *reveal = nullptr;
    for (QPushButton *b : snacks()->findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("폴더 열기"))
            reveal = b;
    ASSERT_NE(reveal, nullptr);
    QTest::mouseClick(reveal, Qt::LeftButton);
    // The shell records the path instead of opening a folder, and it has to be the very path the
    // file was saved to.
    ASSERT_TRUE(test::waitUntil([this] { return !platformShell.revealed().isEmpty(); }));
    EXPECT_EQ(platformShell.revealed(), QStringList{path});

    // A cancelled save says nothing.
    snacks()->clearAll();
    // An empty answer stands for the user closing the save dialog without a choice.
    saveDialog.setAnswer(std::nullopt);
    click(detailButton(QStringLiteral("desktop-record-detail-pdf")));
    // Waiting for the second request proves that the dialog did ask for a place. Otherwise the
    // missing message could also mean that the click had no effect.
    ASSERT_TRUE(test::waitUntil([this] { return saveDialog.requests().size() == 2; }));
    QTest::qWait(100);
    EXPECT_FALSE(snacks()->isShowingSnack());

    // Print opens the print window on the document.
    click(detailButton(QStringLiteral("desktop-record-detail-print")));
    ASSERT_TRUE(test::waitUntil([this] { return printer.requests().size() == 1; }));
    EXPECT_EQ(printer.requests()[0].documentName, QStringLiteral("김민준_20260305_상담.pdf"));
    // The document is built in the background: let it finish before the
    // fonts go away below (and before the test's printer does).
    ASSERT_TRUE(test::waitUntil([this] { return printer.printed().size() == 1; }));

    // Builds that fail are logged and told.
    QTemporaryDir noFonts;
    // Fonts that were already loaded would still be used from the cache, so it has to be cleared
    // before the folder is changed. With an empty folder the next document cannot be built.
    DesktopPdfService::clearFontCacheForTests();
    DesktopPdfService::setFontFolderForTests(noFonts.path());
    test::LogCapture logs;
    saveDialog.setAnswer(path);
    click(detailButton(QStringLiteral("desktop-record-detail-pdf")));
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("PDF를 저장하지 못했어요. 다시 시도해 주세요."); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("Save counsel detail PDF")));
    // Clears the message about saving, so the one awaited next can come only from the printing.
    snacks()->clearAll();
    click(detailButton(QStringLiteral("desktop-record-detail-print")));
    ASSERT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("인쇄 창을 열지 못했어요. 다시 시도해 주세요."); }));
    EXPECT_TRUE(logs.contains(QStringLiteral("Print counsel detail")));
    // Saving, printing and their failures leave the record as it was, so nothing is reported and
    // the dialog ends with false.
    EXPECT_EQ(changes, 0);
    closeDialog(opened);
    EXPECT_EQ(opened->value, false);
}

// The history comes from the service, so the dialog opens it when the last sync worked and
// explains itself when it did not.
TEST_F(CoreRecordDetailTest, historyOpensOnlineAndExplainsOffline)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("이력 볼 기록"), {QStringLiteral("st-mj")});
    // Runs one successful sync first, so the account counts as online when the button is pressed.
    test::runCoro(scope().syncEngine().syncForRemoteSignal());
    auto opened = open(id);
    click(detailButton(QStringLiteral("desktop-record-detail-history")));
    ASSERT_TRUE(test::waitUntil([this] { return DialogHost::of(window.get())->count() == 2; }));
    EXPECT_EQ(card()->titleText()->text(), QStringLiteral("수정 이력"));
    top()->pop();
    ASSERT_TRUE(test::waitUntil([this] { return DialogHost::of(window.get())->count() == 1; }));

    // The service now answers syncs with an error that may be retried. The engine learns of it
    // only by trying, which is why another sync follows before the button is pressed again.
    service.on("POST", QStringLiteral("/sync"), [](const FakeRequest &) {
        return FakeResponse::json(503, Json{{"code", "unavailable"}, {"message", "잠시 후"}, {"retryable", true}});
    });
    test::runCoro(scope().syncEngine().syncForRemoteSignal());
    click(detailButton(QStringLiteral("desktop-record-detail-history")));
    EXPECT_TRUE(test::waitUntil([this] { return snack() == QStringLiteral("수정 이력은 인터넷에 연결되어 있을 때 볼 수 있어요."); }));
    EXPECT_EQ(DialogHost::of(window.get())->count(), 1);
    closeDialog(opened);
}

// Closes the dialog twice at a bad moment, during its first load and during a write, and checks
// that the work coming back later finds nothing to disturb.
TEST_F(CoreRecordDetailTest, closingWhileWorkRunsLeavesNothingBehind)
{
    const QString id = addRecord(QStringLiteral("observation"), QStringLiteral("기록"), {QStringLiteral("st-mj")});
    const std::optional<RecordQueryItem> item = test::runCoro(queries->recordById(id));
    ASSERT_TRUE(item.has_value());
    // Closed during its first load.
    std::atomic<bool> release = false;
    // Holds the reads by id as well as the inserts. The item was fetched above, before this hook
    // was in place.
    instance->statementHook = [&release](const QString &sql) {
        if (sql.contains(QStringLiteral("r.deleted_at IS NULL AND r.id = ?")) || sql.contains(QStringLiteral("INSERT INTO record_students")))
            while (!release)
                QThread::msleep(5);
    };
    auto opened = openItem(*item, {}, false);
    // The dialog must end while its load is still held, so closing cannot depend on the read
    // coming back. The release afterwards lets the load return to a dialog that is already closed.
    closeDialog(opened);
    release = true;
    QTest::qWait(100);
    EXPECT_EQ(opened->value, false);

    // Closed (by the test, past the guard) while a link is written.
    release = false;
    // This hook holds only the inserts, because open() and the dialog have to read the record in
    // the normal way before the link is written.
    instance->statementHook = [&release](const QString &sql) {
        if (sql.contains(QStringLiteral("INSERT INTO record_students")))
            while (!release)
                QThread::msleep(5);
    };
    opened = open(id);
    click(dialog()->findChild<MemoChip *>(QStringLiteral("desktop-record-detail-add-student")));
    pickStudent(QStringLiteral("st-sy"));
    ASSERT_TRUE(test::waitUntil([this] { return dialog()->isBusy(); }));
    // Pops the dialog directly, because the ways open to a user are refused while it is busy.
    top()->pop();
    ASSERT_TRUE(test::waitUntil([&] { return opened->done; }));
    release = true;
    // The write is not given up when the dialog closes. Once released it is finished, and the new
    // link is found in the table.
    ASSERT_TRUE(test::waitUntil([&] { return links(id).size() == 2; }));
    QTest::qWait(100);
    // The change is reported although the dialog is gone, so the page behind it can still bring
    // its list up to date.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(DialogHost::of(window.get())->count(), 0);
    instance->statementHook = {};
}

// The parts that need the account are checked for being built at all, under the switch for the
// record slots, for different kinds of record, and without a session.
TEST_F(CoreRecordDetailTest, accountSectionsShowOnlyWithTheAccountAndTheirSwitches)
{
    const QString document = addRecord(QStringLiteral("document"), QStringLiteral("가정통신문 내용"), {QStringLiteral("st-mj")});
    const QString call = addRecord(QStringLiteral("parent_call"), QStringLiteral("선생님: 여보세요"), {QStringLiteral("st-mj")},
                                   kRecordAt, {{QStringLiteral("capture_source"), QStringLiteral("file_import")}});
    // The call was imported as a file and its session is still processing with transcription
    // alone. The speaker picker is expected for this combination and not for the document.
    addSession(QStringLiteral("ses-call"), call, QStringLiteral("processing"),
               {{QStringLiteral("pipeline"), QStringLiteral("transcribe_only")}});
    // Looks for the widget itself and not for its visibility, so a section that is built but
    // hidden counts as present.
    const auto present = [this](const char *name) {
        return dialog()->findChild<QWidget *>(QString::fromLatin1(name)) != nullptr;
    };

    // The work picker waits for the record slots switch (which the
    // development service turns on).
    fake::FakeHandler served = service.handler("GET", QStringLiteral("/config"));
    // Passes the request on to the earlier handler and changes one switch in its answer, so the
    // other settings stay as they were.
    service.on("GET", QStringLiteral("/config"), [served](const FakeRequest &request) {
        Json answer = json::parse(served(request).body);
        answer["config"]["record.slots_enabled"] = false;
        return FakeResponse::json(200, answer);
    });
    // The session keeps the settings it fetched, so it has to fetch them again before the dialog
    // can see the changed switch.
    test::runCoro(instance->session->refreshAppConfig());
    auto opened = open(document);
    EXPECT_TRUE(present("desktop-record-detail-sections"));
    EXPECT_TRUE(present("desktop-record-detail-extras"));
    EXPECT_FALSE(present("desktop-record-detail-work-picker"));
    EXPECT_FALSE(present("desktop-record-detail-speaker-picker"));
    closeDialog(opened);
    fake::FakeHandler config = service.handler("GET", QStringLiteral("/config"));
    // The handler taken over here is the one that turned the switch off. This one sets its value
    // after calling it, so the later setting wins and the switch is on.
    service.on("GET", QStringLiteral("/config"), [config](const FakeRequest &request) {
        Json answer = json::parse(config(request).body);
        answer["config"]["record.slots_enabled"] = true;
        return FakeResponse::json(200, answer);
    });
    test::runCoro(instance->session->refreshAppConfig());
    opened = open(document);
    EXPECT_TRUE(present("desktop-record-detail-work-picker"));
    closeDialog(opened);

    opened = open(call);
    EXPECT_TRUE(present("desktop-record-detail-speaker-picker"));
    closeDialog(opened);

    // Without an account session none of them, and the rest still works.
    root->provide(nullptr);
    // Both kinds are opened again with the switch still on, so the missing sections are due to the
    // missing session and not to the settings.
    for (const QString &id : {document, call}) {
        opened = open(id);
        for (const char *name : {"desktop-record-detail-sections", "desktop-record-detail-work-picker",
                                 "desktop-record-detail-speaker-picker"})
            EXPECT_FALSE(present(name)) << name;
        // The record's text comes from the local database and needs no session, so it must still
        // be there.
        EXPECT_FALSE(textOf(QStringLiteral("desktop-record-detail-body")).isEmpty());
        closeDialog(opened);
    }
}

} // namespace
} // namespace norvash
