#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace norvash {

// One payload value of a mirrored row: null, text, integer, boolean,
// date-time, integer list, text list or JSON object. Which one a column holds
// follows its WireKind.
class MirrorValue {
public:
    using Storage = std::variant<std::monostate, QString, qint64, bool, QDateTime, QList<qint64>, QStringList, Json>;

    MirrorValue() = default;
    MirrorValue(std::nullptr_t) { }
    MirrorValue(std::nullopt_t) { }
    MirrorValue(const QString &value) : m_value(value) { }
    MirrorValue(int value) : m_value(qint64(value)) { }
    MirrorValue(qint64 value) : m_value(value) { }
    MirrorValue(bool value) : m_value(value) { }
    MirrorValue(const QDateTime &value) : m_value(value) { }
    MirrorValue(const QList<qint64> &value) : m_value(value) { }
    MirrorValue(const QStringList &value) : m_value(value) { }
    MirrorValue(const Json &value) : m_value(value) { }
    // A bare C string would otherwise become a boolean.
    MirrorValue(const char *) = delete;
    template<typename T>
    MirrorValue(const std::optional<T> &value)
    {
        if (value)
            *this = MirrorValue(*value);
    }

    const Storage &storage() const { return m_value; }
    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    template<typename T>
    bool holds() const { return std::holds_alternative<T>(m_value); }
    template<typename T>
    const T *get() const { return std::get_if<T>(&m_value); }

    // The text, or none for any other value.
    std::optional<QString> text() const;
    // The value for messages and test output.
    QString debugText() const;

    // Exact equality (JSON objects compare in key order); the mirror's
    // change detection uses _mirrorPayloadEquals instead.
    friend bool operator==(const MirrorValue &a, const MirrorValue &b) { return a.m_value == b.m_value; }

private:
    Storage m_value;
};

void PrintTo(const MirrorValue &value, std::ostream *out);

// Column name to value, in insertion order (the table column list's order
// for payloads the mirror builds).
class MirrorPayload {
public:
    using Entry = std::pair<QString, MirrorValue>;

    MirrorPayload() = default;
    MirrorPayload(std::initializer_list<Entry> entries);

    bool contains(const QString &key) const { return find(key) != nullptr; }
    const MirrorValue *find(const QString &key) const;
    // The value under the key; null when absent.
    MirrorValue value(const QString &key) const;
    // Replaces the value in place, or appends the key.
    void set(const QString &key, MirrorValue value);
    // Appends a key the payload does not hold yet, without looking for it:
    // for building a row from a column list, whose names are distinct.
    void appendNew(const QString &key, MirrorValue value);
    void reserve(qsizetype count) { m_entries.reserve(std::size_t(count)); }
    void remove(const QString &key);
    QStringList keys() const;
    qsizetype size() const { return qsizetype(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    friend bool operator==(const MirrorPayload &a, const MirrorPayload &b) { return a.m_entries == b.m_entries; }

private:
    std::vector<Entry> m_entries;
};

void PrintTo(const MirrorPayload &payload, std::ostream *out);

} // namespace norvash
