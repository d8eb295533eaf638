/*
 * Checks how pasted roster text turns into a preview of adds, renames and skips, how that preview
 * is written to the account database and how the write is taken back. Text goes through the
 * parser, the preview matches each line against stored rows, and the write returns a batch that
 * the undo object consumes. The preview cases compare one rendered string per entry, so number,
 * action, message, rename offer and matched student are checked together. The write tests count
 * mutations and compare row revisions to show that a transaction landed whole or left no trace.
 */
#include "RosterImportFixture.h"

using namespace norvash;
using namespace norvash::test;

namespace {

// A student stored before the paste. Its position in the list becomes the last part of its id,
// which is what the expected texts show after the arrow.
struct RosterSeed {
    const char *name;
    std::optional<int> number;
};

const char *rosterActionName(_RosterImportAction action)
{
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // out an action added later.
    switch (action) {
    case _RosterImportAction::add:
        return "add";
    case _RosterImportAction::renameExisting:
        return "rename";
    case _RosterImportAction::skipExisting:
        return "skipExisting";
    case _RosterImportAction::skipCollision:
        return "skipCollision";
    }
    // Reached only for a value outside the four actions; the text would then fail the comparison
    // instead of passing as a known action.
    return "?";
}

// "3번 A add · 새로 추가", with " [선택]" when the entry offers the rename choice
// and " ← id" naming the stored student it meets.
QString rosterEntryText(const _RosterImportPreview &entry)
{
    QString text = QString::number(entry.number) + QStringLiteral("번 ") + entry.row.name + QLatin1Char(' ')
                 + QString::fromLatin1(rosterActionName(entry.action)) + QStringLiteral(" · ")
                 + rosterImportStatusText(entry);
    if (rosterImportOffersRename(entry))
        text += QStringLiteral(" [선택]");
    // Ids here look like "case1/0"; taking the part after the slash leaves "0", so the expected
    // texts do not depend on the position of the case in the list.
    if (entry.existing)
        text += QStringLiteral(" ← ") + entry.existing->id.section(QLatin1Char('/'), 1);
    return text;
}

using RosterImportRulesTest = RosterImportTest;

} // namespace

// Each case stores its students in a class of its own and previews the
// pasted text against the rows read back from the account database.
TEST_F(RosterImportRulesTest, PreviewCases)
{
    struct Case {
        const char *name;
        QList<RosterSeed> stored;
        const char *text;
        RosterRenameChoices choices;
        QStringList expected;
    };
    // In the first case 1, 2 and 5 are stored, so A gets 3 and B gets 4. The line "3 C" then
    // collides with A, because numbers go out in line order without looking ahead, and D passes
    // over the stored 5 to get 6.
    const QList<Case> cases{
        {"numbers are handed out around stored ones and earlier lines",
         {{"가", 1}, {"나", 2}, {"다", 5}},
         "A\nB\n3 C\nD",
         {},
         {QStringLiteral("3번 A add · 새로 추가"), QStringLiteral("4번 B add · 새로 추가"),
          QStringLiteral("3번 C skipCollision · 번호 겹침 · 3번은 1번째 줄에 먼저 있어요"),
          QStringLiteral("6번 D add · 새로 추가")}},
        {"the stored roster pasted again is skipped line by line",
         {{"김민준", 1}, {"이서연", 2}},
         "번호\t이름\n1\t김민준\n2번 이서연",
         {},
         {QStringLiteral("1번 김민준 skipExisting · 이미 있음(건너뜀) ← 0"),
          QStringLiteral("2번 이서연 skipExisting · 이미 있음(건너뜀) ← 1")}},
        {"another name on a stored number is skipped until the teacher chooses",
         {{"김민준", 1}},
         "1 이서연",
         {},
         {QStringLiteral("1번 이서연 skipCollision · 번호 겹침 · 지금 1번은 김민준 [선택] ← 0")}},
        {"the rename choice of the line renames",
         {{"김민준", 1}},
         "1 이서연",
         {{1, true}},
         {QStringLiteral("1번 이서연 rename · 번호 겹침 · 지금 1번은 김민준 [선택] ← 0")}},
        {"a choice of skipping stays a collision, and choices belong to their line",
         {{"김민준", 1}, {"박지호", 2}},
         "1 이서연\n\n2 한예림",
         {{1, false}, {2, true}},
         {QStringLiteral("1번 이서연 skipCollision · 번호 겹침 · 지금 1번은 김민준 [선택] ← 0"),
          QStringLiteral("2번 한예림 skipCollision · 번호 겹침 · 지금 2번은 박지호 [선택] ← 1")}},
        {"a student without a number is never matched and blocks no number",
         {{"박하늘", std::nullopt}},
         "박하늘\n최우진",
         {},
         {QStringLiteral("1번 박하늘 add · 새로 추가"), QStringLiteral("2번 최우진 add · 새로 추가")}},
        {"a number twice in one paste keeps the first line",
         {},
         "2 A\n2 B\nC",
         {},
         {QStringLiteral("2번 A add · 새로 추가"),
          QStringLiteral("2번 B skipCollision · 번호 겹침 · 2번은 1번째 줄에 먼저 있어요"),
          QStringLiteral("1번 C add · 새로 추가")}},
        {"a name stored decomposed is the same name",
         {{"\xE1\x84\x92\xE1\x85\xA9\xE1\x86\xBC\xE1\x84\x80\xE1\x85\xB5\xE1\x86\xAF\xE1\x84\x83\xE1\x85\xA9"
           "\xE1\x86\xBC", 1}},
         "1 홍길동",
         {},
         {QStringLiteral("1번 홍길동 skipExisting · 이미 있음(건너뜀) ← 0")}},

        {"a later stored student with the same number holds it",
         {{"가", 1}, {"나", 1}},
         "1 나",
         {},
         {QStringLiteral("1번 나 skipExisting · 이미 있음(건너뜀) ← 1")}},
        {"header-only lines give nothing", {{"가", 1}}, "번호, 이름\n성명\n학생번호 학생이름", {}, {}},
    };
    for (qsizetype c = 0; c < cases.size(); ++c) {
        const Case &test = cases[c];
        SCOPED_TRACE(test.name);
        // All cases share one database, so each gets its own class; without it the students of
        // earlier cases would occupy numbers in later ones.
        const QString classId = QStringLiteral("case") + QString::number(c);
        runCoro(repos().classes().put(ClassEntity{classId, 2026, std::nullopt, classId}));
        for (qsizetype s = 0; s < test.stored.size(); ++s)
            addStudent(classId + QLatin1Char('/') + QString::number(s), QString::fromUtf8(test.stored[s].name),
                       test.stored[s].number, classId);
        // students() returns the rows of every class, so only those of this case are kept for the
        // preview.
        QList<LocalMirrorRow> existing;
        for (const LocalMirrorRow &row : students())
            if (text(row, "class_id") == classId)
                existing.append(row);
        // A fixed order matters where two stored students share a number: the case with 가 and 나
        // both on 1 expects a match with the second. Comparing ids as text works while a case
        // stores at most ten students, as "10" would sort before "2".
        std::sort(existing.begin(), existing.end(),
                  [](const LocalMirrorRow &a, const LocalMirrorRow &b) { return a.id < b.id; });
        const RosterPasteResult parsed = RosterPasteParser::parse(QString::fromUtf8(test.text));
        QStringList got;
        for (const _RosterImportPreview &entry : _RosterImportDialogState::_preview(existing, parsed, test.choices))
            got.append(rosterEntryText(entry));
        // Comparing whole lists checks the count as well, so the header-only case passes only when
        // there are no entries at all.
        EXPECT_EQ(got, test.expected);
    }
}

// Once every class number is taken, a line without a number gets none
// beyond 999 and is left out, saying why.
TEST(RosterImportPreview, NoNumberIsHandedOutPast999)
{
    QStringList lines;
    for (int number = 1; number <= 999; ++number)
        lines.append(QString::number(number) + QStringLiteral(" 학생"));
    lines.append(QStringLiteral("한예림"));
    // No stored rows are passed in, so the paste alone uses up the numbers and the test needs no
    // database.
    const QList<_RosterImportPreview> entries = rosterImportPreview({}, RosterPasteParser::parse(lines.join(u'\n')), {});
    // The line that gets no number still has its entry, so the teacher can see that it was left
    // out.
    ASSERT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries[998].action, _RosterImportAction::add);
    EXPECT_EQ(entries.last().action, _RosterImportAction::skipCollision);
    // A rename needs a stored student to rename, and this collision has none.
    EXPECT_FALSE(rosterImportOffersRename(entries.last()));
    EXPECT_EQ(rosterImportStatusText(entries.last()), QStringLiteral("번호 겹침 · 999번까지 모두 쓰였어요"));
}

TEST_F(RosterImportRulesTest, MessagesAndHeight)
{
    _RosterImportBatch batch;
    // An empty batch still gives a full message with zero counts.
    EXPECT_EQ(rosterImportResultMessage(batch), QStringLiteral("0명 추가, 0명 수정"));
    batch.addedIds = {QStringLiteral("a"), QStringLiteral("b")};
    // A default-made undo record is enough, as the message depends on how many there are and not
    // on their contents.
    batch.renames = {_RosterRenameUndo{}};
    EXPECT_EQ(rosterImportResultMessage(batch), QStringLiteral("2명 추가, 1명 수정"));
    EXPECT_EQ(rosterImportErrorLine({3, QStringLiteral("학생 이름을 확인해 주세요.")}),
              QStringLiteral("3번째 줄 · 학생 이름을 확인해 주세요."));
    // 68 % of the window, kept within 420–600.
    EXPECT_EQ(rosterImportDialogHeight(500), 420);
    // 68 % of 800 is 544, inside the limits. For 500 it would be 340 and is raised to 420; for
    // 1200 it would be 816 and is cut to 600.
    EXPECT_EQ(rosterImportDialogHeight(800), 544);
    EXPECT_EQ(rosterImportDialogHeight(1200), 600);
}

// A rename keeps the student's id, class and number; the undo removes the
// added students and writes the old name back, each as one transaction that
// tells the account once; a second undo does nothing.
TEST_F(RosterImportRulesTest, SaveAndUndoEachRunInOneTransaction)
{
    addStudent(QStringLiteral("s1"), QStringLiteral("김민준"), 1);
    addStudent(QStringLiteral("s2"), QStringLiteral("이서연"), 2);
    int mutations = 0;
    // The callback already in place is kept and called from the counting one, so whatever listens
    // for mutations goes on being told.
    std::function<void()> previous = repos().onMutation;
    repos().onMutation = [&mutations, previous] {
        ++mutations;
        if (previous)
            previous();
    };
    const QList<LocalMirrorRow> existing = students();
    const RosterPasteResult parsed = RosterPasteParser::parse(QStringLiteral("1 정민아\n2 이서연\n최우진\n한예림"));
    const QList<_RosterImportPreview> entries = _RosterImportDialogState::_preview(existing, parsed, {{1, true}});
    const _RosterImportBatch batch =
        runCoro(writeRosterImport(repos(), QStringLiteral("c1"), entries, QDateTime(QDate(2026, 3, 4), QTime(9, 0))));
    // One rename and two added students still count as a single mutation, which shows that they
    // were committed together.
    EXPECT_EQ(mutations, 1);
    ASSERT_EQ(batch.addedIds.size(), 2);
    // The undo record carries the name from before the rename, the only place the old value
    // survives for the undo.
    EXPECT_EQ(batch.renames, (QList<_RosterRenameUndo>{{QStringLiteral("s1"), QStringLiteral("c1"), 1, QStringLiteral("김민준")}}));

    const std::optional<LocalMirrorRow> renamed = student(QStringLiteral("s1"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(text(*renamed, "name"), QStringLiteral("정민아"));
    EXPECT_EQ(text(*renamed, "class_id"), QStringLiteral("c1"));
    EXPECT_EQ(number(*renamed), 1);
    QStringList added;
    for (const QString &id : batch.addedIds) {
        const std::optional<LocalMirrorRow> row = student(id);
        ASSERT_TRUE(row);
        added.append(QString::number(number(*row).value_or(0)) + QLatin1Char(' ') + text(*row, "name") + QLatin1Char(' ')
                     + text(*row, "class_id"));
    }
    EXPECT_EQ(added, (QStringList{QStringLiteral("3 최우진 c1"), QStringLiteral("4 한예림 c1")}));

    RosterImportUndo undo(repos(), batch);
    // The result has three states: true for an undo that was carried out, false for one that
    // failed, and no value when this object was already used.
    EXPECT_EQ(runCoro(undo.run()), std::optional<bool>(true));
    EXPECT_EQ(mutations, 2);
    // Removal marks the row as deleted and keeps it, so it can still be read by id.
    for (const QString &id : batch.addedIds)
        EXPECT_TRUE(student(id)->isDeleted());
    EXPECT_EQ(text(*student(QStringLiteral("s1")), "name"), QStringLiteral("김민준"));
    EXPECT_EQ(number(*student(QStringLiteral("s1"))), 1);

    // The revisions cover deleted rows too, so even a repeated delete of the added students would
    // show up as a difference.
    const QStringList before = revisions();
    EXPECT_EQ(runCoro(undo.run()), std::nullopt);
    EXPECT_EQ(revisions(), before);
    EXPECT_EQ(mutations, 2);
}

// A fault at the second student rolls back everything the save wrote, the
// class it made included; a failing undo changes nothing and is used up.
TEST_F(RosterImportRulesTest, FaultsLeaveNothingHalfWritten)
{
    addStudent(QStringLiteral("s1"), QStringLiteral("김민준"), 1);
    const QStringList before = revisions();
    const RosterPasteResult parsed = RosterPasteParser::parse(QStringLiteral("정민아\n최우진\n한예림"));
    const QList<_RosterImportPreview> entries = _RosterImportDialogState::_preview(students(), parsed, {});
    // The count is relative to the writes seen so far: with one student write already made by the
    // setup, 2 sets the fault at write 3, the second of the import.
    failStudentWriteAfter(2);
    // Without a class id the save makes a class itself, so the rollback has to cover a class row
    // as well as the first student.
    EXPECT_ANY_THROW(runCoro(writeRosterImport(repos(), std::nullopt, entries, QDateTime(QDate(2026, 3, 4), QTime(9, 0)))));
    EXPECT_EQ(revisions(), before);
    EXPECT_EQ(classes().size(), 1);

    // Zero turns the fault off, because the hook compares against a count that starts at 1.
    failAtStudentWrite = 0;
    const _RosterImportBatch batch =
        runCoro(writeRosterImport(repos(), std::nullopt, entries, QDateTime(QDate(2026, 1, 15), QTime(9, 0))));
    const QStringList saved = revisions();
    RosterImportUndo undo(repos(), batch);
    // The hook watches only "INSERT INTO students (" statements, so this fault relies on the undo
    // writing its removals in that form.
    failStudentWriteAfter(2);
    // The undo reports a failed write as false, whereas the save above lets the exception through.
    EXPECT_EQ(runCoro(undo.run()), std::optional<bool>(false));
    EXPECT_EQ(revisions(), saved);
    failAtStudentWrite = 0;
    // The fault is gone by now, so the missing value comes from the object being used up and not
    // from another failure.
    EXPECT_EQ(runCoro(undo.run()), std::nullopt);
    EXPECT_EQ(revisions(), saved);

    // A working undo of the same import removes its students; the class it made stays.
    RosterImportUndo again(repos(), batch);
    // Being used up belongs to the undo object and not to the batch, so a new object over the same
    // batch can run.
    EXPECT_EQ(runCoro(again.run()), std::optional<bool>(true));
    for (const QString &id : batch.addedIds)
        EXPECT_TRUE(student(id)->isDeleted());
    // The two are the fixture's c1 and the class made by the import.
    EXPECT_EQ(classes().size(), 2);
}
