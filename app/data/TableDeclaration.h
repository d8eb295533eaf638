#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace norvash {

// Declared tables of the account database.
//
// A table is declared once, as a constant TableDeclaration, and registered in
// declaredTables() (DeclaredTables.cpp) at its place in the declaration order;
// a new database file creates the tables in that order, and AppDatabase
// exposes each one as a Table member (AppDatabase.h). To add a table:
//
//   1. Declare it in a header of app/data beside its neighbours, e.g.
//        struct PromiseRows { static const TableDeclaration &declaration(); };
//      and build it in the .cpp from ColumnDeclaration values, in column order:
//        static const TableDeclaration table = SyncColumns::mirrored(
//            QStringLiteral("promises"),
//            {ColumnDeclaration::text(QStringLiteral("student_id")).references(QStringLiteral("students (id)")),
//             ColumnDeclaration::text(QStringLiteral("content")),
//             ColumnDeclaration::dateTime(QStringLiteral("due_on")).nullable()});
//      Unmirrored tables use TableDeclaration{name, columns, {"id"}} directly.
//   2. Add it to declaredTables() at its position.
//   3. Add a `Table fooRows;` member to AppDatabase (in declaration order) and
//      initialise it in the constructor from the declaration.
//
// Columns are NOT NULL unless made nullable(). A boolean column gets its
// CHECK ("name" IN (0, 1)) by itself. Names go into SQL quoted; they come from
// these declarations only, never from outside input.

enum class ColumnKind {
    Text,     // TEXT
    Integer,  // INTEGER
    Real,     // REAL
    Boolean,  // INTEGER 0 or 1, with a CHECK
    DateTime, // INTEGER whole seconds since the Unix epoch
};

// How a text column's value is encoded, for readers that go by declaration.
enum class ColumnConversion {
    None,
    StringList, // StringListConverter
    JsonMap,    // JsonMapConverter
    IntList,    // IntListConverter
};

class ColumnDeclaration {
public:
    static ColumnDeclaration text(QString name);
    static ColumnDeclaration integer(QString name);
    static ColumnDeclaration real(QString name);
    static ColumnDeclaration boolean(QString name);
    static ColumnDeclaration dateTime(QString name);
    // TEXT columns holding JSON.
    static ColumnDeclaration stringList(QString name);
    static ColumnDeclaration jsonMap(QString name);
    static ColumnDeclaration intList(QString name);

    ColumnDeclaration nullable() const;
    // Defaults, written as SQL literals: integers and booleans as integers,
    // texts as single-quoted strings.
    ColumnDeclaration defaultsTo(qint64 value) const;
    ColumnDeclaration defaultsTo(bool value) const;
    ColumnDeclaration defaultsTo(int value) const { return defaultsTo(qint64(value)); }
    ColumnDeclaration defaultsToText(const QString &value) const;
    // "REFERENCES <target>", e.g. "classes (id)" or "records (id) ON DELETE CASCADE".
    ColumnDeclaration references(const QString &target) const;
    // A constraint clause of the column's own (a CHECK beside the boolean one
    // is not supported: one constraint text per column).
    ColumnDeclaration constraint(const QString &clause) const;

    const QString &name() const { return m_name; }
    ColumnKind kind() const { return m_kind; }
    ColumnConversion conversion() const { return m_conversion; }
    bool isNullable() const { return m_nullable; }
    const std::optional<QString> &defaultLiteral() const { return m_default; }
    const QString &constraintText() const { return m_constraint; }
    QString sqlType() const;
    // "name" TYPE NULL|NOT NULL[ DEFAULT literal][ constraint]
    QString definition() const;

private:
    ColumnDeclaration(QString name, ColumnKind kind, ColumnConversion conversion);

    QString m_name;
    ColumnKind m_kind;
    ColumnConversion m_conversion;
    bool m_nullable = false;
    std::optional<QString> m_default;
    QString m_constraint;
};

class TableDeclaration {
public:
    TableDeclaration(QString name, QList<ColumnDeclaration> columns, QStringList primaryKey,
                     QList<QStringList> uniqueKeys = {});

    const QString &name() const { return m_name; }
    const QList<ColumnDeclaration> &columns() const { return m_columns; }
    const QStringList &primaryKey() const { return m_primaryKey; }
    const QList<QStringList> &uniqueKeys() const { return m_uniqueKeys; }
    const ColumnDeclaration *column(const QString &name) const;
    QStringList columnNames() const;

    // CREATE TABLE IF NOT EXISTS "name" (definitions, PRIMARY KEY (...)[, UNIQUE (...)]);
    QString createStatement() const;

private:
    QString m_name;
    QList<ColumnDeclaration> m_columns;
    QStringList m_primaryKey;
    QList<QStringList> m_uniqueKeys;
};

// A name in double quotes, inner quotes doubled.
QString quoteIdentifier(const QString &name);

} // namespace norvash
