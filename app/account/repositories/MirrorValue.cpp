/*
 * Reads and prints single payload values and keeps a payload as a flat vector of key and value
 * pairs. Lookups scan that vector from the front, which keeps insertion order and suits the short
 * column lists of the mirror.
 */
#include "account/repositories/MirrorValue.h"

#include <ostream>

namespace norvash {

std::optional<QString> MirrorValue::text() const
{
    if (const QString *value = get<QString>())
        return *value;
    return std::nullopt;
}

// Text comes out without quotes, so the text "null" and a real null look alike; the result is for
// reading, not for parsing back.
QString MirrorValue::debugText() const
{
    // One overload per stored type makes std::visit pick an exact match, so a boolean prints as
    // true and not as 1.
    struct Describe {
        QString operator()(std::monostate) const { return QStringLiteral("null"); }
        QString operator()(const QString &value) const { return value; }
        QString operator()(qint64 value) const { return QString::number(value); }
        QString operator()(bool value) const { return value ? QStringLiteral("true") : QStringLiteral("false"); }
        QString operator()(const QDateTime &value) const { return value.toString(Qt::ISODateWithMs); }
        QString operator()(const QList<qint64> &value) const
        {
            QStringList items;
            for (qint64 item : value)
                items.append(QString::number(item));
            return QString(u'[' + items.join(u',') + u']');
        }
        QString operator()(const QStringList &value) const { return QString(u'[' + value.join(u',') + u']'); }
        QString operator()(const Json &value) const { return QString::fromStdString(value.dump()); }
    };
    return std::visit(Describe{}, m_value);
}

void PrintTo(const MirrorValue &value, std::ostream *out)
{
    *out << value.debugText().toStdString();
}

// Goes through set(), so a repeated key keeps its first position and takes its last value.
MirrorPayload::MirrorPayload(std::initializer_list<Entry> entries)
{
    for (const Entry &entry : entries)
        set(entry.first, entry.second);
}

// The pointer is good only until the payload is next changed, since the vector may then move its
// entries.
const MirrorValue *MirrorPayload::find(const QString &key) const
{
    for (const Entry &entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

MirrorValue MirrorPayload::value(const QString &key) const
{
    const MirrorValue *found = find(key);
    return found ? *found : MirrorValue();
}

void MirrorPayload::set(const QString &key, MirrorValue value)
{
    for (Entry &entry : m_entries) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(key, std::move(value));
}

void MirrorPayload::appendNew(const QString &key, MirrorValue value)
{
    // Checked in debug builds only; elsewhere a repeated key would add a second entry that find()
    // never reaches.
    Q_ASSERT(find(key) == nullptr);
    m_entries.emplace_back(key, std::move(value));
}

void MirrorPayload::remove(const QString &key)
{
    std::erase_if(m_entries, [&key](const Entry &entry) { return entry.first == key; });
}

QStringList MirrorPayload::keys() const
{
    QStringList keys;
    keys.reserve(size());
    for (const Entry &entry : m_entries)
        keys.append(entry.first);
    return keys;
}

void PrintTo(const MirrorPayload &payload, std::ostream *out)
{
    *out << '{';
    bool first = true;
    for (const auto &[key, value] : payload) {
        *out << (first ? "" : ", ") << key.toStdString() << ": " << value.debugText().toStdString();
        first = false;
    }
    *out << '}';
}

} // namespace norvash
