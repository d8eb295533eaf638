/*
 * Finds which students a text mentions, by full name, given name or number followed by "번", and
 * returns the hits in text order. The constructor compiles the entries once into literal patterns,
 * an index by first UTF-16 unit and dense student numbers; match only reads these. Each call first
 * collects the hits that stand at word boundaries or before a particle, then notes which students
 * are named for sure, and last drops repeats, shadowed hits and guesses about students already
 * named for sure.
 */
#include "domain/students/StudentNameMatcher.h"

#include "core/Text.h"
#include "domain/ParseText.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace norvash {

namespace {

constexpr std::array twoCharacterFamilyNames{u"남궁", u"제갈", u"선우", u"황보", u"독고", u"사공", u"서문", u"동방", u"어금"};

// Given names that are also everyday words: a hit on one of them alone is
// only a guess.
constexpr std::array everydayGivenNames{u"가람", u"기쁨", u"구름", u"나라", u"나래", u"노을", u"다솜", u"다운",
                                        u"바다", u"별",   u"보람", u"봄",   u"사랑", u"새봄", u"소망", u"슬기",
                                        u"아름", u"우리", u"은혜", u"이슬", u"하나", u"하늘", u"한결", u"한별"};

constexpr std::array<QStringView, 10> particlesAfterAnyName{u"한테", u"에게", u"께", u"랑", u"와",
                                                           u"과",   u"가",   u"는", u"도", u"의"};

// "이" forms follow only a syllable with a final consonant ("민준이가", "3번이").
constexpr std::array<QStringView, 10> particlesAfterConsonant{u"이한테", u"이에게", u"이는", u"이랑", u"이가",
                                                             u"이와",   u"이도",   u"이의", u"이께", u"이"};

constexpr char16_t firstHangulSyllable = 0xAC00;
constexpr char16_t lastHangulSyllable = 0xD7A3;

bool isHangulSyllable(QChar c)
{
    return c.unicode() >= firstHangulSyllable && c.unicode() <= lastHangulSyllable;
}

// Decides where a name may begin or end. Characters outside these ranges, such as the single jamo
// "ㅋ", act as boundaries, so "민수ㅋㅋ" still matches "민수".
bool isWordCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_'
        || isHangulSyllable(c);
}

// Syllables come in blocks of 28 that differ only in the final consonant, the first of a block
// having none: "준" lies 7424 past "가" and 7424 % 28 = 4, so it has one; "수" lies 5656 past it,
// remainder 0.
bool hasFinalConsonant(QChar c)
{
    return isHangulSyllable(c) && (c.unicode() - firstHangulSyllable) % 28 != 0;
}

template<std::size_t N>
bool contains(const std::array<const char16_t *, N> &list, QStringView text)
{
    return std::any_of(list.begin(), list.end(), [&](const char16_t *item) { return text == QStringView(item); });
}

// The first listed item that fits wins, not the longest, so the bare "이" has to stay last in its
// list. 0 means that none fits.
template<std::size_t N>
qsizetype firstPrefixLength(const std::array<QStringView, N> &list, QStringView rest)
{
    for (const QStringView particle : list) {
        if (rest.startsWith(particle))
            return particle.size();
    }
    return 0;
}

// The enumerator's value is both the sort precedence and the key prefix in _compile. The shadowing
// in match needs full names to rank before the other kinds.
int kindRank(StudentNameMatchKind kind)
{
    return static_cast<int>(kind);
}

} // namespace

// A name shared by several students gives no id, and neither does a hit marked ambiguous.
std::optional<QString> StudentNameMatch::studentId() const
{
    if (!ambiguous && studentIds.size() == 1)
        return studentIds.first();
    return std::nullopt;
}

// Students are numbered from 0 in the order the patterns first mention them, so that match can
// keep per-student flags in plain vectors. _patternStudents runs parallel to _matcherPatterns.
StudentNameMatcher::StudentNameMatcher(const QList<StudentNameEntry> &entries)
    : _matcherPatterns(_compile(entries))
    , _startsSomeLiteral(0x10000, false)
{
    QHash<QString, qsizetype> studentNumbers;
    for (qsizetype i = 0; i < _matcherPatterns.size(); ++i) {
        const _MatcherPattern &pattern = _matcherPatterns[i];
        // front() needs a non-empty literal; _compile ensures it by skipping blank names and
        // testing given names before adding them.
        const char16_t first = pattern.literal.front().unicode();
        _patternsByFirstUnit[first].append(i);
        _startsSomeLiteral[first] = true;
        QList<qsizetype> students;
        for (const QString &id : pattern.studentIds) {
            auto number = studentNumbers.constFind(id);
            if (number == studentNumbers.constEnd())
                number = studentNumbers.insert(id, studentNumbers.size());
            students.append(*number);
        }
        _patternStudents.append(students);
    }
    _studentCount = studentNumbers.size();
}

// A two-syllable family name is split off only when something remains after it: "남궁민수" gives "민수",
// but "남궁" alone gives "궁".
QString StudentNameMatcher::_givenName(const QString &fullName)
{
    if (fullName.size() >= 3 && contains(twoCharacterFamilyNames, QStringView(fullName).first(2)))
        return fullName.mid(2);
    return fullName.mid(1);
}

// For "민준이가" the rest "이가" follows a final consonant and gives 2; after "민수" the same rest gives
// 0. The caller only tests for zero.
qsizetype StudentNameMatcher::_particleLength(QStringView rest, bool endsInConsonant)
{
    if (const qsizetype length = firstPrefixLength(particlesAfterAnyName, rest))
        return length;
    if (endsInConsonant)
        return firstPrefixLength(particlesAfterConsonant, rest);
    return 0;
}

QList<StudentNameMatcher::_MatcherPattern> StudentNameMatcher::_compile(const QList<StudentNameEntry> &entries)
{
    struct Group {
        StudentNameMatchKind kind;
        QString text;
        QStringList ids;
    };
    QList<Group> groups;
    QHash<QString, qsizetype> groupIndex; // "<kind>:<text>" -> index in groups
    const auto add = [&](StudentNameMatchKind kind, const QString &text, const QString &id) {
        // The kind in the key keeps a text that is one student's full name and another's given
        // name in two groups. Two students with the given name "민수" share one group with two ids.
        const QString key = QString::number(kindRank(kind)) + u':' + text;
        auto it = groupIndex.constFind(key);
        if (it == groupIndex.constEnd()) {
            it = groupIndex.insert(key, groups.size());
            groups.append(Group{kind, text, {}});
        }
        // An id enters a group once, even if its entry is repeated, so more than one id means a
        // name that is really shared.
        QStringList &ids = groups[*it].ids;
        if (!ids.contains(id))
            ids.append(id);
    };

    for (const StudentNameEntry &entry : entries) {
        // Skips the whole entry, its number included.
        if (entry.id.isEmpty() || text::trim(entry.name).isEmpty())
            continue;
        const QString name = parse::withoutWhiteSpace(entry.name);
        add(StudentNameMatchKind::full, name, entry.id);
        const QString given = _givenName(name);
        // One-syllable given names are too common inside other words, except
        // the everyday-word ones, whose hits are flagged as guesses anyway.
        if (given.size() >= 2 || contains(everydayGivenNames, given))
            add(StudentNameMatchKind::given, given, entry.id);
        if (entry.number)
            add(StudentNameMatchKind::number, QString::number(*entry.number) + u'번', entry.id);
    }

    QList<_MatcherPattern> patterns;
    patterns.reserve(groups.size());
    for (Group &group : groups) {
        _MatcherPattern pattern;
        pattern.literal = group.text;
        pattern.kind = group.kind;
        // Makes the id order of a match independent of the order of the entries.
        std::sort(group.ids.begin(), group.ids.end());
        pattern.studentIds = group.ids;
        const QChar examined = group.kind == StudentNameMatchKind::number ? QChar(u'번') : group.text.back();
        pattern.endsInConsonant = hasFinalConsonant(examined);
        pattern.commonWord = group.kind == StudentNameMatchKind::given && contains(everydayGivenNames, group.text);
        patterns.append(std::move(pattern));
    }
    // Equal kind and length keep the order of the entries. The constructor appends indices in this
    // order, so the patterns tried at one offset follow it too.
    std::stable_sort(patterns.begin(), patterns.end(), [](const _MatcherPattern &a, const _MatcherPattern &b) {
        if (a.kind != b.kind)
            return kindRank(a.kind) < kindRank(b.kind);
        return a.literal.size() > b.literal.size();
    });
    return patterns;
}

QList<StudentNameMatch> StudentNameMatcher::match(const QString &text) const
{
    if (text.isEmpty() || _matcherPatterns.isEmpty())
        return {};

    const QStringView view(text);
    const qsizetype length = view.size();

    // A hit as the pattern that made it and where; the match objects are
    // made only for the hits that are returned.
    struct Hit {
        qsizetype pattern;
        qsizetype start;
        qsizetype end;
    };
    const auto unambiguous = [this](qsizetype pattern) {
        return !_matcherPatterns[pattern].commonWord && _matcherPatterns[pattern].studentIds.size() == 1;
    };

    // One left-to-right pass stands for one search per pattern: each pattern
    // keeps where its next non-overlapping hit may start, and at one offset
    // the patterns are tried in their order (kind, then longest first). The
    // hits therefore come out already ordered by start, then kind, then
    // pattern, and need no sort.
    std::vector<qsizetype> nextStart(_matcherPatterns.size(), 0);
    std::vector<bool> finished(_matcherPatterns.size(), false);
    std::vector<Hit> hits;
    for (qsizetype start = 0; start < length; ++start) {
        // Also guards the lookup below, whose iterator may be dereferenced only when some pattern
        // starts with this unit.
        if (!_startsSomeLiteral[view[start].unicode()])
            continue;
        for (const qsizetype index : *_patternsByFirstUnit.constFind(view[start].unicode())) {
            const _MatcherPattern &pattern = _matcherPatterns[index];
            if (finished[index] || start < nextStart[index] || !view.mid(start).startsWith(pattern.literal))
                continue;
            const qsizetype end = start + pattern.literal.size();
            // Moves on even when the boundary checks below reject the hit, so rejected text is not
            // searched again for the same pattern.
            nextStart[index] = end;
            // Keeps "13번" from counting as "3번", because the "3" follows a digit.
            if (start > 0 && isWordCharacter(view[start - 1]))
                continue;
            // Only a particle may be attached directly to a name: "민수는" passes, "민수정" does not.
            if (end < length && _particleLength(view.mid(end), pattern.endsInConsonant) == 0
                && isWordCharacter(view[end]))
                continue;
            hits.push_back({index, start, end});
            // Shared names are reported once per text: later hits say nothing new.
            if (pattern.studentIds.size() > 1)
                finished[index] = true;
        }
    }

    // This needs a full pass before any result is built, since a sure hit late in the text also
    // removes an earlier guess. With two students called "민수", a text with "민수" first and one's
    // unique full name later reports only the full name.
    std::vector<bool> namedForSure(_studentCount, false);
    for (const Hit &hit : hits) {
        if (unambiguous(hit.pattern))
            namedForSure[_patternStudents[hit.pattern].front()] = true;
    }

    QList<StudentNameMatch> result;
    QHash<qsizetype, qsizetype> fullHitEndAt; // start -> furthest end of a full hit in the result
    std::vector<bool> entered(_studentCount, false);
    for (const Hit &hit : hits) {
        const _MatcherPattern &pattern = _matcherPatterns[hit.pattern];
        const QList<qsizetype> &students = _patternStudents[hit.pattern];
        // A student whose full name is "하나" and another whose given name is "하나" hit at the same
        // start. The full hit comes first and hides any hit there that ends no later. A hidden hit
        // does not mark its student as entered, so a later one can still be reported.
        const auto shadow = fullHitEndAt.constFind(hit.start);
        if (shadow != fullHitEndAt.constEnd() && *shadow >= hit.end)
            continue;
        // A student named for sure is reported once, at the first such hit that is not hidden,
        // whether by full name, given name or number.
        if (unambiguous(hit.pattern)) {
            if (entered[students.front()])
                continue;
            // From here on a guess is dropped as soon as one of its possible students is named for
            // sure anywhere in the text.
            entered[students.front()] = true;
        } else if (std::any_of(students.cbegin(), students.cend(), [&](qsizetype s) { return namedForSure[s]; })) {
            continue;
        }
        if (pattern.kind == StudentNameMatchKind::full) {
            // A new key starts at 0, so the first full hit at this offset sets the value.
            qsizetype &furthest = fullHitEndAt[hit.start];
            furthest = std::max(furthest, hit.end);
        }
        result.append(StudentNameMatch{pattern.studentIds, hit.start, hit.end, pattern.kind, pattern.commonWord});
    }
    return result;
}

} // namespace norvash
