// The rules behind the behaviour draft's sentence form and operations: when
// the form holds unsaved changes, where an undone deletion goes back, how an
// order change rearranges the ids, which snapshot row a label stands for,
// and the form's counters.
#include "desktop/recordslots/BehaviorDraftMeasures.h"
#include "desktop/recordslots/BehaviorSentenceRules.h"

#include <gtest/gtest.h>

using namespace norvash;

namespace {

// Text is compared as it stands, so one trailing space is a change, while ids count by membership
// and not by order.
TEST(BehaviorSentenceRulesTest, UnsavedChanges)
{
    const QString start = QStringLiteral("발표를 또렷하게 함.");
    const struct {
        const char *name;
        QString text;
        QStringList startEvidence;
        QStringList selected;
        bool sameIds;
        bool unsaved;
    } cases[] = {
        {"nothing changed", start, {"e1", "e2"}, {"e1", "e2"}, true, false},
        {"the same ids in another order", start, {"e1", "e2"}, {"e2", "e1"}, true, false},
        {"a trailing space", start + QLatin1Char(' '), {"e1"}, {"e1"}, true, true},
        {"another text", QStringLiteral("발표함."), {}, {}, true, true},
        {"one more id", start, {"e1"}, {"e1", "e2"}, false, true},
        {"one id fewer", start, {"e1", "e2"}, {"e2"}, false, true},
        {"another id", start, {"e1"}, {"e3"}, false, true},
        // The chosen ids are a set: a repeated starting id can't be matched.
        {"a repeated starting id", start, {"e1", "e1"}, {"e1"}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The two functions take the lists in opposite order: `_sameIds` gets the selection first,
        // `_hasUnsavedChanges` the starting ids. It matters for the repeated id, where two
        // starting entries meet one selected entry.
        EXPECT_EQ(_sameIds(c.selected, c.startEvidence), c.sameIds);
        EXPECT_EQ(_hasUnsavedChanges(start, c.text, c.startEvidence, c.selected), c.unsaved);
    }
}

TEST(BehaviorSentenceRulesTest, UndoPositionsAndOrderChanges)
{
    // 4 goes back to 3 and 2 to 1. For 1 and 0 there is no position to name, so a caller has to
    // handle the empty result.
    EXPECT_EQ(behaviorUndoPosition(4), 3);
    EXPECT_EQ(behaviorUndoPosition(2), 1);
    EXPECT_EQ(behaviorUndoPosition(1), std::nullopt);
    EXPECT_EQ(behaviorUndoPosition(0), std::nullopt);

    const QStringList ids{"a", "b", "c", "d", "e"};
    const struct {
        const char *name;
        QString id;
        int step;
        std::optional<QStringList> moved;
    } moves[] = {
        {"up", "c", -1, QStringList{"a", "c", "b", "d", "e"}},
        {"down", "c", 1, QStringList{"a", "b", "d", "c", "e"}},
        {"the first up", "a", -1, std::nullopt},
        {"the last down", "e", 1, std::nullopt},
        {"a missing id", "x", 1, std::nullopt},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(m.name);
        // A step of -1 or 1 swaps the id with its neighbour. A move past either end and an unknown
        // id give no list at all, which a caller can tell from an unchanged list.
        EXPECT_EQ(behaviorMovedIds(ids, m.id, m.step), m.moved);
    }

    // `to` counts the gaps before the card is taken out.
    const struct {
        // `from` is an index, 0 to 4 here, and `to` a gap, 0 to 5. For 1 to 4, taking "b" out
        // leaves a, c, d, e and moves gap 4 down to 3, giving a, c, d, b, e. For 3 to 1 the gap
        // lies before the card and needs no shift.
        int from;
        int to;
        std::optional<QStringList> reordered;
    } drops[] = {
        {1, 4, QStringList{"a", "c", "d", "b", "e"}},
        {1, 5, QStringList{"a", "c", "d", "e", "b"}},
        {3, 0, QStringList{"d", "a", "b", "c", "e"}},
        {3, 1, QStringList{"a", "d", "b", "c", "e"}},
        {2, 2, ids}, // dropped where it was
        {2, 3, ids},
        {5, 0, std::nullopt},
        {0, 6, std::nullopt},
        {-1, 2, std::nullopt},
    };
    for (const auto &d : drops) {
        SCOPED_TRACE(testing::Message() << d.from << " to " << d.to);
        EXPECT_EQ(behaviorReorderedIds(ids, d.from, d.to), d.reordered);
    }
}

TEST(BehaviorSentenceRulesTest, TheEvidenceBehindALabel)
{
    OutputDto output;
    EXPECT_FALSE(behaviorEvidenceLookup(output, QStringLiteral("E1")).row);
    OutputSnapshotDto snapshot;
    const auto row = [](const char *label, const char *content) {
        OutputEvidenceRowDto each;
        each.label = QString::fromUtf8(label);
        each.date = QStringLiteral("2026-03-03");
        each.content = QString::fromUtf8(content);
        return each;
    };
    // "E1" fits the first row by its leading token and the last row by its whole label; the
    // earlier row wins. The third label has no such token and is matched as a whole, with outer
    // spaces ignored.
    snapshot.table = {row("E1 · 관찰", "발표함."), row("2026-0007", "도움."), row("상담 메모", "차분함."), row("E1", "두 번째.")};
    output.snapshot = snapshot;
    const struct {
        const char *name;
        QStringList provenance;
        bool withProvenance;
        QString label;
        QString content; // empty: no row
        std::optional<QString> evidenceId;
    } cases[] = {
        {"the first matching row", {"ev-1", "ev-2", "ev-3", "ev-4"}, true, QStringLiteral("E1"), QStringLiteral("발표함."),
         QStringLiteral("ev-1")},
        {"a record number", {"ev-1", "ev-2"}, true, QStringLiteral("근거 2026-0007"), QStringLiteral("도움."),
         QStringLiteral("ev-2")},
        {"a label without tokens", {"ev-1", "ev-2", "ev-3"}, true, QStringLiteral(" 상담 메모 "), QStringLiteral("차분함."),
         QStringLiteral("ev-3")},
        {"beyond the provenance", {"ev-1", "ev-2"}, true, QStringLiteral("상담 메모"), QStringLiteral("차분함."), std::nullopt},
        {"no provenance", {}, false, QStringLiteral("E1"), QStringLiteral("발표함."), std::nullopt},
        {"no match", {"ev-1"}, true, QStringLiteral("E9"), QString(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The output is shared by the cases, so provenance from the case before has to go first;
        // otherwise "no provenance" would still see two ids.
        output.provenance.reset();
        if (c.withProvenance) {
            OutputProvenanceDto provenance;
            provenance.evidenceIds = c.provenance;
            output.provenance = provenance;
        }
        const BehaviorEvidenceLookup found = behaviorEvidenceLookup(output, c.label);
        // Ids pair with rows by position. "상담 메모" is at index 2, so three ids give "ev-3", while
        // two ids still give the row but no id.
        EXPECT_EQ(found.row ? found.row->content : QString(), c.content);
        EXPECT_EQ(found.evidenceId, c.evidenceId);
    }
}

TEST(BehaviorSentenceRulesTest, TheFormsTitlesHeightAndCounters)
{
    EXPECT_EQ(behaviorEvidenceOptionTitle({QStringLiteral("e1"), QDateTime(QDate(2026, 3, 5), QTime(9, 0)), QStringLiteral("발표함.")}),
              QStringLiteral("3/5 · 발표함."));
    EXPECT_EQ(behaviorEvidenceOptionTitle({QStringLiteral("e2"), QDateTime(QDate(2026, 11, 23), QTime(23, 0)), QStringLiteral("도움.")}),
              QStringLiteral("11/23 · 도움."));
    // The form doesn't scale in proportion: 440 of 800 would make 275 of 500 and 660 of 1200, but
    // the results are 340 and 520.
    EXPECT_EQ(behaviorSentenceFormHeight(800), 440);
    EXPECT_EQ(behaviorSentenceFormHeight(500), 340);
    EXPECT_EQ(behaviorSentenceFormHeight(1200), 520);

    OutputDto output;
    for (const auto &[id, text] : {std::pair{"k", "발표함."}, std::pair{"a", "abc"}}) {
        OutputSentenceDto sentence;
        sentence.id = QString::fromLatin1(id);
        sentence.text = QString::fromUtf8(text);
        output.sentences.append(sentence);
    }
    CatalogConfig catalog;
    // Without byte rules in the catalog there is nothing to count with, so the result is empty and
    // not zero.
    EXPECT_EQ(behaviorDraftEditedBytes(output, catalog, QStringLiteral("a"), QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(behaviorDraftAddedBytes(output, catalog, QStringLiteral("x")), std::nullopt);
    catalog.neisByteRules = NeisByteRules{3, 3, 1, 2};
    // "발표함. abc": 9 + 1 + 1 + 3.
    EXPECT_EQ(behaviorDraftMeasuredBytes(output, catalog), 14);
    // The edited sentence's 3 bytes give way to 4: one each for "a" and "b" and two for the line
    // break.
    EXPECT_EQ(behaviorDraftEditedBytes(output, catalog, QStringLiteral("a"), QStringLiteral("a\nb")), 14 - 3 + 4);
    // An id that matches no sentence leaves the total at 14; the text passed with it isn't added.
    EXPECT_EQ(behaviorDraftEditedBytes(output, catalog, QStringLiteral("missing"), QStringLiteral("x")), 14);
    // Two syllables take 6 bytes and the joining space 1, making 21. With no sentence before, the
    // space falls away and 6 remain.
    EXPECT_EQ(behaviorDraftAddedBytes(output, catalog, QStringLiteral("도움")), 14 + 1 + 6);
    EXPECT_EQ(behaviorDraftAddedBytes(OutputDto{}, catalog, QStringLiteral("도움")), 6);
}

} // namespace
