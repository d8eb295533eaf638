#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace norvash {

// One roster entry given to the matcher.
struct StudentNameEntry {
    QString id;
    QString name;
    std::optional<int> number;
};

// How a hit matched; the order is the tie-break order of hits at one offset.
enum class StudentNameMatchKind { full, given, number };

// One mention of a student in a text. Offsets are UTF-16 code units, end exclusive.
struct StudentNameMatch {
    QStringList studentIds;
    qsizetype start = 0;
    qsizetype end = 0;
    StudentNameMatchKind kind = StudentNameMatchKind::full;
    bool ambiguous = false;

    // The one student named, when the hit names exactly one and is no everyday word.
    std::optional<QString> studentId() const;

    friend bool operator==(const StudentNameMatch &, const StudentNameMatch &) = default;
};

// Finds the class's students in free Korean text: full names, given names and
// "<number>번", each optionally followed by a particle, never inside a longer
// word. Built once per roster; match() is linear in the text per pattern.
class StudentNameMatcher final {
public:
    explicit StudentNameMatcher(const QList<StudentNameEntry> &entries);

    // Hits ordered by start, then by kind.
    QList<StudentNameMatch> match(const QString &text) const;

private:
    struct _MatcherPattern {
        QString literal;
        StudentNameMatchKind kind = StudentNameMatchKind::full;
        QStringList studentIds;
        bool endsInConsonant = false;
        bool commonWord = false;
    };

    static QList<_MatcherPattern> _compile(const QList<StudentNameEntry> &entries);
    static QString _givenName(const QString &fullName);
    static qsizetype _particleLength(QStringView rest, bool endsInConsonant);

    QList<_MatcherPattern> _matcherPatterns;

    // Search aids derived from _matcherPatterns. Patterns by the first code
    // unit of their literal, in pattern order, so one pass over the text
    // serves every pattern; a bit per code unit that starts some literal;
    // and each pattern's candidates as dense student numbers.
    QHash<char16_t, QList<qsizetype>> _patternsByFirstUnit;
    std::vector<bool> _startsSomeLiteral;
    QList<QList<qsizetype>> _patternStudents;
    qsizetype _studentCount = 0;
};

} // namespace norvash
