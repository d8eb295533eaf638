#pragma once

#include "core/Json.h"

#include <QDateTime>
#include <QStringList>
#include <QVariantMap>

#include <initializer_list>
#include <optional>
#include <utility>

namespace norvash {

// One row: column name (or alias) to value. Rows read from the database hold
// stored values (text, integer, real or an invalid QVariant for NULL); the
// typed getters convert them by the stored value forms. Rows written through a
// table may hold program values (QDateTime, bool, QStringList, Json), which
// bind by the same forms.
class SqlRow {
public:
    SqlRow() = default;
    explicit SqlRow(QVariantMap values);
    SqlRow(std::initializer_list<std::pair<QString, QVariant>> values);

    const QVariantMap &values() const { return m_values; }
    QStringList columns() const { return m_values.keys(); }
    bool contains(const QString &column) const { return m_values.contains(column); }
    bool isNull(const QString &column) const;
    QVariant value(const QString &column) const { return m_values.value(column); }
    void set(const QString &column, const QVariant &value) { m_values.insert(column, value); }

    // Typed reads. The plain getters throw StateException for a missing column
    // or NULL; the optional ones give none for NULL (and still throw for a
    // missing column, which is a programming fault).
    QString text(const QString &column) const;
    std::optional<QString> optionalText(const QString &column) const;
    qint64 integer(const QString &column) const;
    std::optional<qint64> optionalInteger(const QString &column) const;
    double real(const QString &column) const;
    bool boolean(const QString &column) const;
    std::optional<bool> optionalBoolean(const QString &column) const;
    QDateTime dateTime(const QString &column) const;
    std::optional<QDateTime> optionalDateTime(const QString &column) const;
    QStringList stringList(const QString &column) const;
    std::optional<QStringList> optionalStringList(const QString &column) const;
    Json jsonMap(const QString &column) const;
    std::optional<Json> optionalJsonMap(const QString &column) const;
    QList<qint64> intList(const QString &column) const;

    friend bool operator==(const SqlRow &a, const SqlRow &b) { return a.m_values == b.m_values; }

private:
    const QVariant &required(const QString &column) const;
    QVariant present(const QString &column) const;

    QVariantMap m_values;
};

} // namespace norvash
