/*
 * Turns declarations of columns and tables into the SQL that creates them. A ColumnDeclaration
 * starts from a static factory, and each modifier returns a changed copy, so calls can be chained
 * and the declaration they start from is not altered. TableDeclaration takes the finished columns,
 * checks that its keys name declared ones, and joins the column definitions with the key clauses
 * in createStatement(). Names pass through quoteIdentifier() on their way into the SQL, here and
 * in the statements that Table builds.
 */
#include "data/TableDeclaration.h"

#include "core/Errors.h"

namespace norvash {

// Doubling keeps a quote inside the name from ending the identifier early: a"b becomes "a""b".
QString quoteIdentifier(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QString(QLatin1Char('"') + escaped + QLatin1Char('"'));
}

namespace {

QString quotedList(const QStringList &names)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(quoteIdentifier(name));
    return quoted.join(QStringLiteral(", "));
}

} // namespace

ColumnDeclaration::ColumnDeclaration(QString name, ColumnKind kind, ColumnConversion conversion)
    : m_name(std::move(name))
    , m_kind(kind)
    , m_conversion(conversion)
{
    // Reads m_name because name has already been moved from. A column called done gets CHECK
    // ("done" IN (0, 1)).
    if (kind == ColumnKind::Boolean)
        m_constraint = QStringLiteral("CHECK (%1 IN (0, 1))").arg(quoteIdentifier(m_name));
}

ColumnDeclaration ColumnDeclaration::text(QString name)
{
    return {std::move(name), ColumnKind::Text, ColumnConversion::None};
}

ColumnDeclaration ColumnDeclaration::integer(QString name)
{
    return {std::move(name), ColumnKind::Integer, ColumnConversion::None};
}

ColumnDeclaration ColumnDeclaration::real(QString name)
{
    return {std::move(name), ColumnKind::Real, ColumnConversion::None};
}

ColumnDeclaration ColumnDeclaration::boolean(QString name)
{
    return {std::move(name), ColumnKind::Boolean, ColumnConversion::None};
}

ColumnDeclaration ColumnDeclaration::dateTime(QString name)
{
    return {std::move(name), ColumnKind::DateTime, ColumnConversion::None};
}

// The SQL is that of a plain text column; the conversion does not appear in definition() and only
// tells readers how the text is encoded.
ColumnDeclaration ColumnDeclaration::stringList(QString name)
{
    return {std::move(name), ColumnKind::Text, ColumnConversion::StringList};
}

ColumnDeclaration ColumnDeclaration::jsonMap(QString name)
{
    return {std::move(name), ColumnKind::Text, ColumnConversion::JsonMap};
}

ColumnDeclaration ColumnDeclaration::intList(QString name)
{
    return {std::move(name), ColumnKind::Text, ColumnConversion::IntList};
}

ColumnDeclaration ColumnDeclaration::nullable() const
{
    ColumnDeclaration copy = *this;
    copy.m_nullable = true;
    return copy;
}

ColumnDeclaration ColumnDeclaration::defaultsTo(qint64 value) const
{
    ColumnDeclaration copy = *this;
    copy.m_default = QString::number(value);
    return copy;
}

ColumnDeclaration ColumnDeclaration::defaultsTo(bool value) const
{
    // Gives DEFAULT 1 for true and DEFAULT 0 for false, the two values the boolean CHECK allows.
    return defaultsTo(qint64(value ? 1 : 0));
}

ColumnDeclaration ColumnDeclaration::defaultsToText(const QString &value) const
{
    ColumnDeclaration copy = *this;
    QString escaped = value;
    // Inner single quotes are doubled so that they do not end the literal: it's becomes 'it''s'.
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    copy.m_default = QString(QLatin1Char('\'') + escaped + QLatin1Char('\''));
    return copy;
}

ColumnDeclaration ColumnDeclaration::references(const QString &target) const
{
    return constraint(QStringLiteral("REFERENCES ") + target);
}

// Replaces the constraint text instead of adding to it, so the last call of constraint() or
// references() wins. On a boolean column the clause takes the place of the CHECK set by the
// constructor.
ColumnDeclaration ColumnDeclaration::constraint(const QString &clause) const
{
    ColumnDeclaration copy = *this;
    copy.m_constraint = clause;
    return copy;
}

QString ColumnDeclaration::sqlType() const
{
    switch (m_kind) {
    case ColumnKind::Text:
        return QStringLiteral("TEXT");
    case ColumnKind::Real:
        return QStringLiteral("REAL");
    case ColumnKind::Integer:
    case ColumnKind::Boolean:
    case ColumnKind::DateTime:
        return QStringLiteral("INTEGER");
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new kind lacks a case.
    return QStringLiteral("TEXT");
}

// A boolean column done that defaults to false gives "done" INTEGER NOT NULL DEFAULT 0 CHECK
// ("done" IN (0, 1)).
QString ColumnDeclaration::definition() const
{
    QString text = quoteIdentifier(m_name) + QLatin1Char(' ') + sqlType()
        + (m_nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
    if (m_default)
        text += QStringLiteral(" DEFAULT ") + *m_default;
    if (!m_constraint.isEmpty())
        text += QLatin1Char(' ') + m_constraint;
    return text;
}

TableDeclaration::TableDeclaration(QString name, QList<ColumnDeclaration> columns, QStringList primaryKey,
                                   QList<QStringList> uniqueKeys)
    : m_name(std::move(name))
    , m_columns(std::move(columns))
    , m_primaryKey(std::move(primaryKey))
    , m_uniqueKeys(std::move(uniqueKeys))
{
    // A declaration naming a column it does not have is a programming fault;
    // catch it when the constant is built rather than at the first open.
    auto requireColumns = [this](const QStringList &names) {
        for (const QString &name : names) {
            if (!column(name))
                throw ArgumentException(QStringLiteral("columns"),
                                        QStringLiteral("Table %1 declares no column %2").arg(m_name, name));
        }
    };
    // An empty key would pass the name check below, which has nothing to look at then, so it is
    // refused separately.
    if (m_primaryKey.isEmpty())
        throw ArgumentException(QStringLiteral("primaryKey"), QStringLiteral("Table %1 needs a primary key").arg(m_name));
    requireColumns(m_primaryKey);
    for (const QStringList &unique : std::as_const(m_uniqueKeys))
        requireColumns(unique);
}

// Compares names exactly, case included. The pointer leads into m_columns, so it must not be used
// after this declaration is gone; null means no such column.
const ColumnDeclaration *TableDeclaration::column(const QString &name) const
{
    for (const ColumnDeclaration &candidate : m_columns) {
        if (candidate.name() == name)
            return &candidate;
    }
    return nullptr;
}

QStringList TableDeclaration::columnNames() const
{
    QStringList names;
    for (const ColumnDeclaration &column : m_columns)
        names.append(column.name());
    return names;
}

// The key clauses follow the columns, as SQL demands of table constraints. The comma before
// PRIMARY KEY always has a column ahead of it, because the constructor insists on a key made of
// declared columns. A unique key of a and b adds , UNIQUE ("a", "b").
QString TableDeclaration::createStatement() const
{
    QStringList definitions;
    for (const ColumnDeclaration &column : m_columns)
        definitions.append(column.definition());
    QString text = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quoteIdentifier(m_name) + QStringLiteral(" (")
        + definitions.join(QStringLiteral(", ")) + QStringLiteral(", PRIMARY KEY (") + quotedList(m_primaryKey)
        + QLatin1Char(')');
    for (const QStringList &unique : m_uniqueKeys)
        text += QStringLiteral(", UNIQUE (") + quotedList(unique) + QLatin1Char(')');
    text += QStringLiteral(");");
    return text;
}

} // namespace norvash
