/*
 * Converts cells between their SQLite form and MirrorValue, guided by the column's WireKind, and
 * compares the converted values. Reading starts at either _fromSql: the cursor overload answers
 * the usual stored classes directly and hands the rest to the QVariant overload, which also
 * decodes JSON text. Writing takes two steps: _toSql brings a value into the form its kind is
 * stored in, and _sqlArgument turns that into what is bound, such as seconds for a date-time.
 * Nulls pass through both directions as nulls. The functions share no state; a value of an
 * unsuitable type or format is mostly reported by TypeException or FormatException.
 */
#include "account/repositories/MirrorSqlValues.h"

#include "core/Errors.h"
#include "data/SqlConnection.h"
#include "data/StoredValues.h"

#include <cmath>

namespace norvash {

namespace {

// The type name tells apart values that print alike, such as a text "1" and an integer 1.
QString describeStored(const QVariant &stored)
{
    return QStringLiteral("%1 (%2)").arg(stored.toString(), QString::fromLatin1(stored.typeName()));
}

bool isNullStored(const QVariant &stored)
{
    return !stored.isValid() || stored.isNull();
}

// The stored text of a JSON column, decoded.
Json storedJson(const QVariant &stored, const char *what)
{
    // The class is checked before parsing because QVariant::toString would turn a stored integer 5
    // into "5", which is valid JSON.
    if (stored.typeId() != QMetaType::QString)
        throw TypeException(QStringLiteral("Expected %1 text, got %2").arg(QLatin1String(what), describeStored(stored)));
    return json::parse(stored.toString());
}

// Just the four characters JSON counts as white space. QChar::isSpace takes more, so the plain
// reader would accept text that is not JSON.
bool isJsonSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// List columns are read for every row of a table, so the common stored forms
// are read straight from the text: an array of strings without escapes
// ("[\"a\", \"b\"]") or of plain whole numbers ("[10, 1440]"). Any other
// text gives none and goes through the full JSON reader, which also reports
// what is wrong with it.
class PlainJsonArray {
public:
    // Holds a view, so the text must outlive the reader; the lists it returns own their contents.
    // Use one reader for one call, since m_at is not set back.
    explicit PlainJsonArray(QStringView text) : m_text(text) { }

    // In ["a", "b"], _open steps past the bracket, the loop copies a, and _next steps over the
    // comma and space to the next quote. After b, _next stops on the bracket, _closed takes it and
    // ends the loop, and _ended checks that nothing follows.
    std::optional<QStringList> strings()
    {
        QStringList items;
        if (!_open())
            return std::nullopt;
        // Each accepted item has exactly two quotes, so half their number is the item count: four
        // quotes give room for two.
        items.reserve(m_text.count(u'"') / 2);
        while (!_closed()) {
            if (!_at(u'"'))
                return std::nullopt;
            const qsizetype start = ++m_at;
            for (; m_at < m_text.size() && m_text[m_at] != u'"'; ++m_at) {
                const QChar c = m_text[m_at];
                // An escape needs decoding, a raw control character is not allowed inside a JSON
                // string, and a surrogate may lack its other half. Each of them leaves the whole
                // text to the full reader.
                if (c == u'\\' || c.unicode() < 0x20 || c.isSurrogate())
                    return std::nullopt;
            }
            // The text ran out before a closing quote.
            if (m_at == m_text.size())
                return std::nullopt;
            items.append(m_text.sliced(start, m_at - start).toString());
            ++m_at;
            if (!_next())
                return std::nullopt;
        }
        return _ended() ? std::optional<QStringList>(std::move(items)) : std::nullopt;
    }

    // Walks the array as strings() does. A fraction or exponent needs no test of its own: in
    // "[1.5]" the digits stop at the point, where _next finds neither a comma nor a bracket and
    // the result is none.
    std::optional<QList<qint64>> integers()
    {
        QList<qint64> items;
        if (!_open())
            return std::nullopt;
        while (!_closed()) {
            const bool negative = _at(u'-');
            if (negative)
                ++m_at;
            const qsizetype start = m_at;
            qint64 value = 0;
            for (; m_at < m_text.size() && m_text[m_at] >= u'0' && m_text[m_at] <= u'9'; ++m_at)
                value = value * 10 + (m_text[m_at].unicode() - u'0');
            const qsizetype digits = m_at - start;
            // No digits, a leading zero or a number too long to add up safely.
            if (digits == 0 || digits > 18 || (digits > 1 && m_text[start] == u'0'))
                return std::nullopt;
            items.append(negative ? -value : value);
            if (!_next())
                return std::nullopt;
        }
        return _ended() ? std::optional<QList<qint64>>(std::move(items)) : std::nullopt;
    }

private:
    bool _at(QChar c) const { return m_at < m_text.size() && m_text[m_at] == c; }
    void _skipSpace()
    {
        while (m_at < m_text.size() && isJsonSpace(m_text[m_at]))
            ++m_at;
    }
    // Leaves m_at on the first item or, for "[ ]", on the closing bracket.
    bool _open()
    {
        _skipSpace();
        if (!_at(u'['))
            return false;
        ++m_at;
        _skipSpace();
        return true;
    }
    // At the closing bracket (taken); an empty array closes at once.
    bool _closed()
    {
        if (!_at(u']'))
            return false;
        ++m_at;
        return true;
    }
    // After an item: a comma and the next item, or the closing bracket.
    bool _next()
    {
        // A bracket right after a comma gives false, so "[1,]" is not taken as a plain array. A
        // bracket without a comma gives true but is left in place for _closed to take.
        _skipSpace();
        if (_at(u',')) {
            ++m_at;
            _skipSpace();
            return !_at(u']');
        }
        return _at(u']');
    }
    // White space may follow the closing bracket; anything else, as in "[1] x", makes the caller
    // give none.
    bool _ended()
    {
        _skipSpace();
        return m_at == m_text.size();
    }

    QStringView m_text;
    // Index of the next unread character; it can equal the text's size, which is why _at checks
    // the bound first.
    qsizetype m_at = 0;
};

// Text is refused here, so a dateTime column holding ISO text throws, while the date kind parses
// its text before it gets here.
QDateTime requireDateTime(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QDateTime)
        return stored.toDateTime();
    if (stored::isIntegerValue(stored))
        return stored::dateTimeFromSeconds(stored.toLongLong());
    throw TypeException(QStringLiteral("Expected stored datetime seconds, got %1").arg(describeStored(stored)));
}

// Object members are looked up by key, so their order does not matter at any depth; array elements
// must match position by position.
bool jsonDeepEquals(const Json &a, const Json &b)
{
    if (a.is_object() && b.is_object()) {
        // With equal sizes, finding each key of a in b proves the key sets equal. Without this
        // check {"x":1} would equal {"x":1,"y":2}.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !jsonDeepEquals(it.value(), *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!jsonDeepEquals(a[i], b[i]))
                return false;
        }
        return true;
    }
    return a == b;
}

} // namespace

// Text that only reads as a date becomes the start of that day in local time; startOfDay also
// copes with zones where a clock change skips midnight. Unreadable text gives none, which each
// caller here turns into a FormatException.
std::optional<QDateTime> _parseIsoDateTime(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid())
            parsed = day.startOfDay();
    }
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// Null is settled before the kind is looked at, so it never throws. Lists try the plain reader
// first and fall back to full JSON; text and integer leave the switch and are read by their stored
// class.
MirrorValue _fromSql(const QVariant &stored, WireKind kind)
{
    if (isNullStored(stored))
        return {};
    switch (kind) {
    case WireKind::boolean:
        // A value that is neither a Bool nor the integer 1, such as 2, reads as false instead of
        // failing.
        if (stored.typeId() == QMetaType::Bool)
            return stored.toBool();
        // Only 1 is true here, unlike the bookkeeping flags.
        return stored::isIntegerValue(stored) && stored.toLongLong() == 1;
    case WireKind::date:
        // Text with an offset is moved to local time, which can change the day:
        // 2024-03-05T23:00:00Z becomes 08:00 on 6 March at UTC+9. A bare date is local already and
        // keeps its day.
        if (stored.typeId() == QMetaType::QString) {
            const auto parsed = _parseIsoDateTime(stored.toString());
            if (!parsed)
                throw FormatException(QStringLiteral("Expected date, got %1").arg(stored.toString()));
            return parsed->toLocalTime();
        }
        return requireDateTime(stored);
    case WireKind::dateTime:
        return requireDateTime(stored);
    case WireKind::intList: {
        if (stored.typeId() == QMetaType::QString) {
            if (auto plain = PlainJsonArray(stored.toString()).integers())
                return *plain;
        }
        const Json list = storedJson(stored, "integer list");
        if (!list.is_array())
            throw TypeException(QStringLiteral("Expected an integer list, got %1").arg(stored.toString()));
        QList<qint64> result;
        result.reserve(qsizetype(list.size()));
        for (const Json &item : list) {
            // Fractions are cut toward zero, so [10, "x", 20.9] gives 10 and 20. The result can be
            // shorter than the stored list.
            if (item.is_number_integer())
                result.append(item.get<qint64>());
            else if (item.is_number_float() && std::isfinite(item.get<double>()))
                result.append(qint64(std::trunc(item.get<double>())));
            // Any other element is skipped: one foreign value must not make
            // every read of the table fail (a schedule's reminders, the store).
        }
        return result;
    }
    case WireKind::stringList: {
        if (stored.typeId() == QMetaType::QString) {
            if (auto plain = PlainJsonArray(stored.toString()).strings())
                return *plain;
        }
        const Json list = storedJson(stored, "text list");
        if (!list.is_array())
            throw TypeException(QStringLiteral("Expected a text list, got %1").arg(stored.toString()));
        QStringList result;
        for (const Json &item : list) {
            // Elements that are not texts are dropped, so ["a", 5, "b"] gives a and b, and
            // positions may differ from the stored array.
            if (item.is_string())
                result.append(QString::fromStdString(item.get<std::string>()));
        }
        return result;
    }
    case WireKind::jsonObject: {
        Json object = storedJson(stored, "JSON object");
        if (!object.is_object())
            throw TypeException(QStringLiteral("Expected a JSON object, got %1").arg(stored.toString()));
        return object;
    }
    case WireKind::text:
    case WireKind::integer:
        break;
    }
    // From here on the stored class decides, not the kind: a text column can give a number and an
    // integer column a text. Callers must check what the value holds.
    if (stored.typeId() == QMetaType::QString)
        return stored.toString();
    if (stored::isIntegerValue(stored))
        return qint64(stored.toLongLong());
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (stored.typeId() == QMetaType::Double) {
        const double number = stored.toDouble();
        // 3.0 comes back as the integer 3, while 3.5 falls through to the exception.
        if (std::isfinite(number) && number == std::trunc(number))
            return qint64(number);
    }
    throw TypeException(QStringLiteral("Unexpected stored value %1").arg(describeStored(stored)));
}

// Must give the same results as the QVariant overload; a rule changed in one, such as which
// integers are true, has to change in the other.
MirrorValue _fromSql(const SqlCursor &row, int column, WireKind kind)
{
    // The stored class each kind is written with is asked first: most cells
    // then take one look at the class and one read of the value.
    switch (kind) {
    case WireKind::text:
        if (row.isText(column))
            return row.text(column);
        break;
    case WireKind::integer:
    case WireKind::boolean:
    case WireKind::dateTime:
        if (row.isInteger(column)) {
            const qint64 number = row.integer(column);
            if (kind == WireKind::integer)
                return number;
            if (kind == WireKind::dateTime)
                return stored::dateTimeFromSeconds(number);
            // Only 1 is true here, unlike the bookkeeping flags.
            return number == 1;
        }
        break;
    case WireKind::date:
    case WireKind::intList:
    case WireKind::stringList:
    case WireKind::jsonObject:
        break;
    }
    if (row.isNull(column))
        return {};
    // Text and integer columns take either stored class as it is.
    if (kind == WireKind::text && row.isInteger(column))
        return row.integer(column);
    if (kind == WireKind::integer && row.isText(column))
        return row.text(column);
    // Every date, list and object cell that is not null comes here, and so do cells of an
    // unexpected class, for which the other overload decides between converting and throwing.
    return _fromSql(row.value(column), kind);
}

// The result is not always ready to bind: a dateTime stays a QDateTime until _sqlArgument makes it
// seconds. Text, integer and boolean values pass unchecked.
MirrorValue _toSql(const MirrorValue &value, WireKind kind)
{
    if (value.isNull())
        return {};
    switch (kind) {
    case WireKind::intList:
    case WireKind::stringList:
    case WireKind::jsonObject: {
        // Text counts as JSON already. Encoding it again would store a quoted string, which
        // _fromSql refuses because it decodes to a text and not to a list or object.
        if (value.holds<QString>())
            return value;
        // The type the value holds picks the encoding; the three kinds are treated alike.
        Json encoded;
        if (const auto *ints = value.get<QList<qint64>>()) {
            encoded = Json::array();
            for (qint64 item : *ints)
                encoded.push_back(item);
        } else if (const auto *texts = value.get<QStringList>()) {
            encoded = Json::array();
            for (const QString &item : *texts)
                encoded.push_back(json::from(item));
        } else if (const auto *object = value.get<Json>()) {
            encoded = *object;
        } else {
            throw TypeException(QStringLiteral("Expected a list or map, got %1").arg(value.debugText()));
        }
        return json::dumpString(encoded);
    }
    case WireKind::date: {
        // A date-time and an ISO text both end in calendarDayText, so the column gets one form
        // whichever came in.
        if (const auto *dateTime = value.get<QDateTime>())
            return stored::calendarDayText(*dateTime);
        if (const auto *text = value.get<QString>()) {
            const auto parsed = _parseIsoDateTime(*text);
            if (!parsed)
                throw FormatException(QStringLiteral("Expected datetime, got %1").arg(*text));
            return stored::calendarDayText(*parsed);
        }
        // Other types pass unchanged; an integer stored this way is read back by _fromSql as
        // seconds.
        return value;
    }
    case WireKind::dateTime:
        // Text has to be parsed here: _sqlArgument would bind it as text, and _fromSql throws on
        // text in a dateTime column.
        if (const auto *text = value.get<QString>()) {
            const auto parsed = _parseIsoDateTime(*text);
            if (!parsed)
                throw FormatException(QStringLiteral("Expected datetime, got %1").arg(*text));
            return *parsed;
        }
        return value;
    case WireKind::text:
    case WireKind::integer:
    case WireKind::boolean:
        return value;
    }
    return value;
}

// Knows no kind and goes by the held type alone, so kind-specific forms such as day text must come
// from _toSql beforehand.
QVariant _sqlArgument(const MirrorValue &value)
{
    struct Bind {
        QVariant operator()(std::monostate) const { return {}; }
        // A null QString would bind as SQL NULL; a text is never NULL.
        QVariant operator()(const QString &text) const { return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text); }
        QVariant operator()(qint64 number) const { return number; }
        // Matches the reading side, where only the integer 1 is true.
        QVariant operator()(bool flag) const { return qint64(flag ? 1 : 0); }
        // An invalid date-time is no time at all.
        QVariant operator()(const QDateTime &dateTime) const
        {
            return dateTime.isValid() ? QVariant(stored::secondsFromDateTime(dateTime)) : QVariant();
        }
        // The list overloads are there because std::visit needs a call for every alternative;
        // lists return below before the visit.
        QVariant operator()(const QList<qint64> &) const { return {}; }
        QVariant operator()(const QStringList &) const { return {}; }
        // A JSON null becomes SQL NULL. As the text "null" it would make _fromSql throw, since it
        // does not decode to an object.
        QVariant operator()(const Json &object) const { return object.is_null() ? QVariant() : QVariant(json::dumpString(object)); }
    };
    // Lists are bound as JSON text, so an empty list is stored as "[]" and stays distinct from
    // NULL.
    if (value.holds<QList<qint64>>())
        return _toSql(value, WireKind::intList).text().value_or(QString());
    if (value.holds<QStringList>())
        return _toSql(value, WireKind::stringList).text().value_or(QString());
    return std::visit(Bind{}, value.storage());
}

// None means the value was null. Unreadable text and other types, integers included, throw
// instead.
std::optional<QDateTime> _asDateTime(const MirrorValue &value)
{
    if (value.isNull())
        return std::nullopt;
    if (const auto *dateTime = value.get<QDateTime>())
        return *dateTime;
    if (const auto *text = value.get<QString>()) {
        if (auto parsed = _parseIsoDateTime(*text))
            return parsed;
    }
    throw FormatException(QStringLiteral("Expected datetime, got %1").arg(value.debugText()));
}

// Date-times are equal when they name the same millisecond, whatever their zones: 09:00 at UTC+9
// equals 00:00 UTC. Values of different types are not converted first, so a date-time and its ISO
// text go to the plain comparison as they are.
bool _mirrorPayloadEquals(const MirrorValue &a, const MirrorValue &b)
{
    const auto *aTime = a.get<QDateTime>();
    const auto *bTime = b.get<QDateTime>();
    if (aTime && bTime)
        return aTime->toMSecsSinceEpoch() == bTime->toMSecsSinceEpoch();
    const auto *aJson = a.get<Json>();
    const auto *bJson = b.get<Json>();
    if (aJson && bJson)
        return jsonDeepEquals(*aJson, *bJson);
    return a == b;
}

} // namespace norvash
