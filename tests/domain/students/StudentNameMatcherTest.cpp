/*
 * Checks which students StudentNameMatcher finds in running Korean text. Each test builds a roster
 * of id, name and optional number, matches a text against it, and compares ids, offsets, the kind
 * of hit (full name, given name or number) and the ambiguous flag. Offsets are half-open and count
 * UTF-16 units. The later tests cover how hits compete: names shared by students, given names that
 * are also everyday words, and full names that displace given names.
 */
#include "domain/students/StudentNameMatcher.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace norvash;
using Kind = StudentNameMatchKind;

namespace {

// The match fields as a plain aggregate, so that a whole list of expected hits can be written as
// literals and compared in one step.
struct Hit {
    QStringList ids;
    qsizetype start;
    qsizetype end;
    Kind kind;
    bool ambiguous;

    friend bool operator==(const Hit &, const Hit &) = default;
    // As a friend defined inside the struct, this is found by argument-dependent lookup, which
    // lets GoogleTest print a Hit although the type sits in an unnamed namespace.
    friend void PrintTo(const Hit &hit, std::ostream *out)
    {
        *out << hit.ids.join(u',').toStdString() << " [" << hit.start << ',' << hit.end << ") kind "
             << int(hit.kind) << (hit.ambiguous ? " ambiguous" : "");
    }
};

// Builds a fresh matcher for each call, so no case can depend on an earlier one, and keeps the
// hits in the order match gives them.
QList<Hit> hitsOf(const QList<StudentNameEntry> &roster, const QString &text)
{
    QList<Hit> hits;
    for (const StudentNameMatch &m : StudentNameMatcher(roster).match(text))
        hits.append({m.studentIds, m.start, m.end, m.kind, m.ambiguous});
    return hits;
}

} // namespace

TEST(StudentNameMatcher, FindsNamesWithParticlesAndRefusesHitsInsideWords)
{
    const QList<StudentNameEntry> roster{
        {QStringLiteral("s1"), QStringLiteral("김민준"), std::nullopt},
        {QStringLiteral("s2"), QStringLiteral("남궁민수"), std::nullopt},
        {QStringLiteral("s3"), QStringLiteral("김철"), std::nullopt},
        {QStringLiteral("s4"), QStringLiteral("박지우"), 3},
        {QStringLiteral("s5"), QStringLiteral("김 하린"), std::nullopt},
    };
    struct Case {
        const char16_t *text;
        QList<Hit> hits;
    };
    const QStringList s1{QStringLiteral("s1")}, s2{QStringLiteral("s2")}, s4{QStringLiteral("s4")},
        s5{QStringLiteral("s5")};
    // A hit covers the name without its particle: "김민준이" gives [0,3). What follows the name must
    // be able to end it, so "김민준수" gives nothing, and neither does "새김민준", where a syllable stands
    // in front. In "13번" the 3 belongs to a longer number, so student 3 is not found. The roster
    // name "김 하린" is searched as "김하린"; with the space in the text, only the given name at [2,4)
    // is left.
    const Case cases[] = {
        {u"김민준이 왔다", {{s1, 0, 3, Kind::full, false}}},
        {u"김민준", {{s1, 0, 3, Kind::full, false}}},
        {u"민준이가 웃었다", {{s1, 0, 2, Kind::given, false}}},
        {u"(김민준)에게", {{s1, 1, 4, Kind::full, false}}},
        {u"김민준수", {}},
        {u"새김민준", {}},
        {u"남궁민수랑 놀았다", {{s2, 0, 4, Kind::full, false}}},
        {u"민수의 공책", {{s2, 0, 2, Kind::given, false}}},
        {u"철이 왔다", {}}, // one-syllable given names are not searched
        {u"3번이 발표했다", {{s4, 0, 2, Kind::number, false}}},
        {u"3번, 4번", {{s4, 0, 2, Kind::number, false}}},
        {u"3번은 결석", {}},
        {u"13번", {}},
        {u"지우와 3번", {{s4, 0, 2, Kind::given, false}}}, // one student's first hit only
        {u"김하린이랑", {{s5, 0, 3, Kind::full, false}}},
        {u"김 하린", {{s5, 2, 4, Kind::given, false}}}, // the full name is only found without the space
        {u"", {}},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(hitsOf(roster, text), c.hits);
    }
}

TEST(StudentNameMatcher, ParticleListsFollowTheFinalConsonant)
{
    // "서아" ends in a vowel: the "이" particles do not apply, so "서아이가" is a longer word.
    const QList<StudentNameEntry> roster{{QStringLiteral("a"), QStringLiteral("이서아"), std::nullopt}};
    EXPECT_TRUE(hitsOf(roster, QStringLiteral("이서아이가")).isEmpty());
    // Without the extra "이", the particle "가" directly follows the vowel and the name is accepted.
    EXPECT_EQ(hitsOf(roster, QStringLiteral("이서아가")).size(), 1);
    EXPECT_EQ(hitsOf(roster, QStringLiteral("이서아한테서")).size(), 1); // whatever follows a particle
}

TEST(StudentNameMatcher, SharedNamesAreReportedOnceWithoutAStudent)
{
    // The roster lists "b" before "a", while the hit is expected to name them as "a", "b".
    const QList<StudentNameEntry> roster{
        {QStringLiteral("b"), QStringLiteral("이서연"), std::nullopt},
        {QStringLiteral("a"), QStringLiteral("이서연"), std::nullopt},
    };
    // The name stands twice in the text but gives one hit, placed at its first occurrence. With
    // two ids in the hit, studentId() has no single student to return and is empty.
    const QList<StudentNameMatch> hits = StudentNameMatcher(roster).match(QStringLiteral("이서연, 그리고 이서연"));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].studentIds, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(hits[0].start, 0);
    EXPECT_EQ(hits[0].kind, Kind::full);
    EXPECT_EQ(hits[0].studentId(), std::nullopt);
}

TEST(StudentNameMatcher, EverydayWordGivenNamesAreGuessesThatAFullNameOverrides)
{
    const QList<StudentNameEntry> roster{
        {QStringLiteral("h"), QStringLiteral("김하늘"), std::nullopt},
        {QStringLiteral("b"), QStringLiteral("이봄"), std::nullopt},
    };
    // "하늘" and "봄" may mean sky and spring here. The hits keep their student ids but are flagged
    // ambiguous, and studentId() is empty even though just one student fits. "봄" is reported
    // although it has one syllable, unlike "철" in the first test.
    const QList<StudentNameMatch> guesses = StudentNameMatcher(roster).match(QStringLiteral("하늘이 맑고 봄이 왔다"));
    ASSERT_EQ(guesses.size(), 2);
    EXPECT_TRUE(guesses[0].ambiguous);
    EXPECT_EQ(guesses[0].studentId(), std::nullopt);
    EXPECT_EQ(guesses[1].studentIds, QStringList{QStringLiteral("b")});
    EXPECT_TRUE(guesses[1].ambiguous);

    // The full name comes later in the text, yet it removes the guess at offset 0 and leaves one
    // certain hit for the student.
    const QList<StudentNameMatch> named = StudentNameMatcher(roster).match(QStringLiteral("하늘이 맑다. 김하늘이 왔다"));
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0].kind, Kind::full);
    EXPECT_EQ(named[0].studentId(), QStringLiteral("h"));
}

TEST(StudentNameMatcher, AFullNameShadowsAGivenNameAtTheSamePlace)
{
    // "민준" is one student's whole name and another's given name.
    const QList<StudentNameEntry> roster{
        {QStringLiteral("b"), QStringLiteral("김민준"), std::nullopt},
        {QStringLiteral("a"), QStringLiteral("민준"), std::nullopt},
    };
    // The same two syllables fit student "a" as a full name and student "b" as a given name. Only
    // the full match is reported, so the hit is not shared and studentId() gives "a".
    const QList<StudentNameMatch> hits = StudentNameMatcher(roster).match(QStringLiteral("민준이 왔다"));
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].kind, Kind::full);
    EXPECT_EQ(hits[0].studentId(), QStringLiteral("a"));
}

TEST(StudentNameMatcher, BadEntriesAreDroppedAndOddTextIsHarmless)
{
    // An entry without an id, or with a name made only of spaces (U+3000 is the ideographic
    // space), is dropped together with its number. That is why "1번" and "2번" find nobody below.
    const QList<StudentNameEntry> roster{
        {QString(), QStringLiteral("김민준"), 1},
        {QStringLiteral("blank"), QStringLiteral(" \u3000"), 2},
        {QStringLiteral("ok"), QStringLiteral("최유나"), std::nullopt},
    };
    EXPECT_TRUE(hitsOf({}, QStringLiteral("김민준")).isEmpty());
    EXPECT_TRUE(hitsOf(roster, QStringLiteral("김민준 1번 2번")).isEmpty());

    QString odd = QStringLiteral("ÿ최유나");
    // "ÿ" is a one-unit placeholder, so overwriting it leaves the name at offset 1. The text then
    // holds a lone high surrogate, the name, a lone low surrogate, "Ω", the name again and an
    // emoji.
    odd[0] = QChar(0xD800); // unpaired surrogate before the name
    odd += QChar(0xDC00);
    odd += QStringLiteral("Ω최유나😀");
    const QList<Hit> hits = hitsOf(roster, odd);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].start, 1);
}

TEST(StudentNameMatcher, MegabyteTextsKeepEveryHit)
{
    const QList<StudentNameEntry> roster{{QStringLiteral("s"), QStringLiteral("박하준"), 7}};
    // The filler takes offsets 0 to 1048575 and the space 1048576, so the given name starts at (1
    // << 20) + 1. The spaces behind it make the matcher run on well past the hit.
    const QString text = QString(u'가').repeated(1 << 20) + QStringLiteral(" 하준이가 ") + QString(u' ').repeated(1 << 20);
    const QList<Hit> hits = hitsOf(roster, text);
    ASSERT_EQ(hits.size(), 1);
    EXPECT_EQ(hits[0].start, (1 << 20) + 1);
    EXPECT_EQ(hits[0].kind, Kind::given);
}
