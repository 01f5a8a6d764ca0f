/*
 * Builds an SQL text and the ordered list of values for its "?" placeholders, which Sqlite3Stmt
 * binds by position. Every add method appends one value, so the count added must match the
 * placeholders or binding throws. Each value is stored as one of five kinds: invalid (NULL),
 * qlonglong, double, QString or QByteArray.
 */
#include "sqlite3sql.h"

Sqlite3Sql::Sqlite3Sql(const QString &text) : m_sql(text) {}

Sqlite3Sql::Sqlite3Sql(const char *text) : m_sql(QString::fromUtf8(text)) {}

Sqlite3Sql &Sqlite3Sql::appendSql(const QString &text)
{
    m_sql += text;
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addTextParam(const QString &value)
{
    // A null QString still binds text: keep it distinguishable from NULL.
    m_params.append(QVariant(value.isNull() ? QString("") : value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addIntParam(int value)
{
    m_params.append(QVariant(qlonglong(value)));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addInt64Param(qint64 value)
{
    m_params.append(QVariant(qlonglong(value)));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addDoubleParam(double value)
{
    m_params.append(QVariant(value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addBlobParam(const QByteArray &value)
{
    // A null array becomes an empty one, so it binds an empty blob rather than NULL.
    m_params.append(QVariant(value.isNull() ? QByteArray("") : value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::reserveParams(int count)
{
    m_params.reserve(count);
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addNullParam()
{
    m_params.append(QVariant());
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addParam(const QVariant &value)
{
    // An invalid variant is the only way NULL gets in through this method.
    if (!value.isValid())
        return addNullParam();
    // The kinds that bind as they are go in unconverted: a row of many
    // columns passes here once per value.
    switch (value.userType()) {
    case QMetaType::LongLong:
        m_params.append(value);
        return *this;
    case QMetaType::Int:
        // An int is widened to qlonglong, the one integer kind the binder reads directly.
        return addInt64Param(*static_cast<const int *>(value.constData()));
    case QMetaType::QString:
        if (!static_cast<const QString *>(value.constData())->isNull()) {
            m_params.append(value);
            return *this;
        }
        // A null QString falls through to addTextParam, which turns it into "".
        break;
    default:
        break;
    }
    // Every other kind is converted into one of the stored kinds.
    switch (int(value.type())) {
    case QMetaType::QString:
        return addTextParam(value.toString());
    case QMetaType::QByteArray:
        return addBlobParam(value.toByteArray());
    case QMetaType::Double:
    case QMetaType::Float:
        return addDoubleParam(value.toDouble());
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return addInt64Param(value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // An unsigned value above the qint64 range wraps round: 18446744073709551615 binds as -1.
        return addInt64Param(qint64(value.toULongLong()));
    default:
        // Any other type, such as a date, binds as its string form.
        return addTextParam(value.toString());
    }
}

// For example, a"b becomes "a""b", which SQLite reads back as the name a"b.
QString Sqlite3Sql::quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}
