/*
 * Wraps one prepared SQLite statement: prepare() compiles it and records its result column names,
 * then bind() or the rebindStart()/bind... calls give it values, and step() walks the rows. Text
 * and blob values are bound with SQLITE_STATIC, so the byte arrays they point into are held in
 * m_bytesBound until the next full rebind. m_done keeps a finished, failed or unbound statement
 * from stepping. Every failure throws, either a Sqlite3Error carrying the connection's error code
 * or a std::runtime_error.
 */
#include "sqlite3stmt.h"

#include "sqlite3db.h"
#include "sqlite3sql.h"

#include <sqlite3.h>

#include <stdexcept>

namespace {

// The message holds the calling place, the connection's error text and at most the first 200
// characters of the SQL. Without a connection the code is SQLITE_MISUSE.
Sqlite3Error sqlError(sqlite3 *db, const char *where, const QString &sql)
{
    const QString text = QString("%1, %2 (SQL: %3)")
                             .arg(QString::fromUtf8(where), db ? sqliteErrorText(db, sqlite3_errcode(db)) : QStringLiteral("no connection"),
                                  sql.left(200));
    return Sqlite3Error(text, db, db ? sqlite3_errcode(db) : SQLITE_MISUSE);
}

} // namespace

Sqlite3Stmt::Sqlite3Stmt(sqlite3 *db, const Sqlite3Sql &sql) : m_db(db)
{
    prepare(sql.sql());
    // A throwing constructor never runs the destructor, so the handle is finalised here before the
    // exception is rethrown.
    try {
        bind(sql);
    } catch (...) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw;
    }
}

Sqlite3Stmt::Sqlite3Stmt(sqlite3 *db, const QString &text, Unbound) : m_db(db)
{
    prepare(text);
    // Nothing runs before every value is bound.
    m_done = true;
}

void Sqlite3Stmt::prepare(const QString &sql)
{
    if (!m_db)
        throw std::runtime_error("Sqlite3Stmt, the database is not open.");
    const QByteArray text = sql.toUtf8();
    // A text with no statement in it, which gives no handle, is refused like a syntax error.
    if (sqlite3_prepare_v2(m_db, text.constData(), text.size(), &m_stmt, nullptr) != SQLITE_OK || !m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw sqlError(m_db, "Sqlite3Stmt::prepare", sql);
    }
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(m_stmt, i));
        m_columnNames.append(name);
        const QString lower = name.toLower();
        // Only the first column of each name, compared without case, is recorded. With columns
        // "Id" and "id", both "Id" and "id" map to 0.
        if (!m_columnByLowerName.contains(lower)) {
            m_columnByLowerName.insert(lower, i);
            m_columnByName.insert(name, i);
        }
    }
}

Sqlite3Stmt::~Sqlite3Stmt()
{
    sqlite3_finalize(m_stmt);
}

bool Sqlite3Stmt::step()
{
    // sqlite3_step after the end resets the statement and runs it again from
    // the first row (repeating an insert), so a finished statement stays finished.
    if (m_done)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // Any other result code is an error. The statement is marked done before the throw.
    m_done = true;
    if (rc == SQLITE_DONE)
        return false;
    throw sqlError(m_db, "Sqlite3Stmt::step", QString::fromUtf8(sqlite3_sql(m_stmt)));
}

void Sqlite3Stmt::rebind(const Sqlite3Sql &sql)
{
    // bind() gives every parameter a new value, so the old ones need no clearing.
    sqlite3_reset(m_stmt);
    m_done = false;
    bind(sql);
}

void Sqlite3Stmt::rebindStart()
{
    // Bindings are cleared before m_bytesBound is released, so no binding ever points at freed
    // bytes.
    sqlite3_reset(m_stmt);
    // A value left unbound is NULL, never bytes released here.
    sqlite3_clear_bindings(m_stmt);
    m_done = false;
    m_bytesBound.clear();
}

void Sqlite3Stmt::checkBound(int rc)
{
    if (rc == SQLITE_OK)
        return;
    // The error is built first, from the connection's state at the failed bind.
    const Sqlite3Error error = sqlError(m_db, "Sqlite3Stmt::bind", QString::fromUtf8(sqlite3_sql(m_stmt)));
    sqlite3_clear_bindings(m_stmt);
    m_done = true;
    throw error;
}

void Sqlite3Stmt::bindNull(int position)
{
    checkBound(sqlite3_bind_null(m_stmt, position));
}

void Sqlite3Stmt::bindInt64(int position, qint64 value)
{
    checkBound(sqlite3_bind_int64(m_stmt, position, value));
}

void Sqlite3Stmt::bindText(int position, const QByteArray &utf8)
{
    // Bound where they lie: the bytes are kept until the next rebindStart().
    m_bytesBound.append(utf8);
    // A null pointer would bind NULL, so a null array points at a literal "" instead.
    checkBound(sqlite3_bind_text(m_stmt, position, utf8.isNull() ? "" : utf8.constData(), utf8.size(), SQLITE_STATIC));
}

void Sqlite3Stmt::bindBlob(int position, const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        // A zero-length zeroblob keeps an empty value a blob instead of NULL.
        checkBound(sqlite3_bind_zeroblob(m_stmt, position, 0));
        return;
    }
    m_bytesBound.append(bytes);
    checkBound(sqlite3_bind_blob(m_stmt, position, bytes.constData(), bytes.size(), SQLITE_STATIC));
}

void Sqlite3Stmt::reset()
{
    sqlite3_reset(m_stmt);
    m_done = true;
}

void Sqlite3Stmt::bind(const Sqlite3Sql &sql)
{
    const QVector<QVariant> &params = sql.params();
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    // The count is checked before anything is bound, so a mismatch leaves the old bindings in
    // place.
    if (params.size() != expected) {
        throw std::runtime_error(QString("Sqlite3Stmt::bind, found %1 values, expected %2 (SQL: %3)")
                                     .arg(QString::number(params.size()),
                                          QString::number(expected),
                                          sql.sql().left(200))
                                     .toUtf8()
                                     .constData());
    }
    // Text and blobs are bound where they lie: the bytes are kept here until
    // the next bind replaces every value, so SQLite need not copy them.
    QVector<QByteArray> bytesBound;
    bytesBound.reserve(params.size());
    for (int i = 0; i < params.size(); ++i) {
        const QVariant &v = params.at(i);
        int rc = SQLITE_OK;
        // Values built by Sqlite3Sql's methods come only in the first five kinds, so the default
        // case is a fallback for other variants.
        switch (v.userType()) {
        case QMetaType::UnknownType:
            rc = sqlite3_bind_null(m_stmt, i + 1);
            break;
        case QMetaType::QString: {
            bytesBound.append(v.toString().toUtf8());
            const QByteArray &utf8 = bytesBound.constLast();
            // toUtf8 of an empty text may give a null array. The literal keeps it text and not
            // NULL.
            rc = sqlite3_bind_text(m_stmt, i + 1, utf8.isNull() ? "" : utf8.constData(), utf8.size(), SQLITE_STATIC);
            break;
        }
        case QMetaType::QByteArray: {
            bytesBound.append(v.toByteArray());
            const QByteArray &bytes = bytesBound.constLast();
            rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(m_stmt, i + 1, 0)
                                 : sqlite3_bind_blob(m_stmt, i + 1, bytes.constData(), bytes.size(), SQLITE_STATIC);
            break;
        }
        case QMetaType::Double:
            rc = sqlite3_bind_double(m_stmt, i + 1, v.toDouble());
            break;
        case QMetaType::LongLong:
            rc = sqlite3_bind_int64(m_stmt, i + 1, *static_cast<const qlonglong *>(v.constData()));
            break;
        default:
            rc = sqlite3_bind_int64(m_stmt, i + 1, v.toLongLong());
            break;
        }
        if (rc != SQLITE_OK) {
            // Values bound so far point into bytes that go with this call.
            const Sqlite3Error error = sqlError(m_db, "Sqlite3Stmt::bind", sql.sql());
            sqlite3_clear_bindings(m_stmt);
            m_done = true;
            throw error;
        }
    }
    // The old arrays are released only now, after every position points into the new ones.
    m_bytesBound = std::move(bytesBound);
}

// Returns -1 when no column matches in any case.
int Sqlite3Stmt::columnIndex(const QString &name) const
{
    // Callers mostly spell the name as the statement does: no lower-casing then.
    const auto exact = m_columnByName.constFind(name);
    if (exact != m_columnByName.constEnd())
        return exact.value();
    return m_columnByLowerName.value(name.toLower(), -1);
}
