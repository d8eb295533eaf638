#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace norvash {

struct ParsedRosterRow {
    int line = 0; // 1-based line of the pasted text
    std::optional<qint64> number; // 1 to 999
    QString name; // without any white space, composed (NFC)

    friend bool operator==(const ParsedRosterRow &, const ParsedRosterRow &) = default;
};

struct RosterPasteError {
    int line = 0;
    QString message;

    friend bool operator==(const RosterPasteError &, const RosterPasteError &) = default;
};

struct RosterPasteResult {
    QList<ParsedRosterRow> rows;     // in line order
    QList<RosterPasteError> errors;  // in line order
};

// Reads roster lines pasted by the teacher ("3번 홍길동", "3\t홍길동", "홍길동").
// Line numbers count every line, blank and title lines included, so the
// dialog can point at the line to fix.
class RosterPasteParser final {
public:
    // Class numbers run from 1 to this; a name is at most this long.
    static constexpr qint64 maxNumber = 999;
    static constexpr qsizetype maxNameLength = 50;

    // Never fails: every rejected line becomes an error.
    static RosterPasteResult parse(const QString &text);

private:
    static bool _isHeader(QStringView trimmedLine);
};

} // namespace norvash
