/*
 * Reads rows from a shared Sqlite3Stmt. moveNext steps the statement and records in m_onRow
 * whether a row is current, and each getter checks that flag and the column range before calling
 * sqlite3_column_*. Getters taking a name resolve it through index(), which yields -1 off a row,
 * so they read as empty, 0 or NULL. Getters taking a position let callers resolve a name once with
 * columnIndex and reuse it.
 */
#include "sqlite3cursor.h"

#include "sqlite3stmt.h"

#include <sqlite3.h>

#include <algorithm>

Sqlite3Cursor::Sqlite3Cursor(QSharedPointer<Sqlite3Stmt> stmt) : m_stmt(std::move(stmt)) {}

bool Sqlite3Cursor::moveNext()
{
    if (!m_stmt)
        return false;
    // After the last row step() gives false, so m_onRow turns off and later reads return their
    // defaults.
    m_onRow = m_stmt->step();
    return m_onRow;
}

int Sqlite3Cursor::index(const QString &column) const
{
    if (!m_stmt || !m_onRow)
        return -1;
    return m_stmt->columnIndex(column);
}

int Sqlite3Cursor::columnIndex(const QString &column) const
{
    // The statement's columns, known before the first row: callers resolve a
    // name once and read every row by the position.
    return m_stmt ? m_stmt->columnIndex(column) : -1;
}

QString Sqlite3Cursor::getText(const QString &column) const
{
    return getText(index(column));
}

QString Sqlite3Cursor::getText(int i) const
{
    if (!m_stmt || !m_onRow || i < 0 || i >= m_stmt->columnCount())
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt->handle(), i));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(m_stmt->handle(), i)) : QString();
}

QString Sqlite3Cursor::getText(int i, Sqlite3TextReuse &reuse) const
{
    if (!m_stmt || !m_onRow || i < 0 || i >= m_stmt->columnCount())
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt->handle(), i));
    if (!text)
        return QString();
    const int size = sqlite3_column_bytes(m_stmt->handle(), i);
    // Comparing as Latin-1 is exact only when the kept text is ASCII, where Latin-1 and UTF-8
    // bytes agree; e.g. a previous "mail" (4 bytes) matches new bytes "mail", and the same QString
    // is returned, sharing its data.
    if (reuse.ascii && reuse.text.size() == size && reuse.text == QLatin1String(text, size))
        return reuse.text;
    reuse.text = QString::fromUtf8(text, size);
    // Any byte of 0x80 or above marks UTF-8 that Latin-1 would misread, so such text is never
    // compared for reuse.
    reuse.ascii = std::all_of(text, text + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return reuse.text;
}

int Sqlite3Cursor::getInt(const QString &column) const
{
    const int i = index(column);
    // i is -1 when m_stmt is null or no row is current, so the handle is used only after index()
    // has checked both.
    return i < 0 ? 0 : sqlite3_column_int(m_stmt->handle(), i);
}

qint64 Sqlite3Cursor::getInt64(const QString &column) const
{
    const int i = index(column);
    return i < 0 ? 0 : sqlite3_column_int64(m_stmt->handle(), i);
}

qint64 Sqlite3Cursor::getInt64(int index) const
{
    if (!m_stmt || !m_onRow || index < 0 || index >= m_stmt->columnCount())
        return 0;
    return sqlite3_column_int64(m_stmt->handle(), index);
}

qint64 Sqlite3Cursor::getInt64(int index, bool *isNull) const
{
    *isNull = false;
    if (!m_stmt || !m_onRow || index < 0 || index >= m_stmt->columnCount())
        return 0;
    // One call into the statement for both; the value is read at once, on
    // the statement's own thread.
    sqlite3_value *value = sqlite3_column_value(m_stmt->handle(), index);
    *isNull = sqlite3_value_type(value) == SQLITE_NULL;
    // sqlite3_value_int64 reads NULL as 0, so a NULL and a stored 0 differ only in *isNull.
    return sqlite3_value_int64(value);
}

double Sqlite3Cursor::getDouble(const QString &column) const
{
    const int i = index(column);
    return i < 0 ? 0.0 : sqlite3_column_double(m_stmt->handle(), i);
}

QByteArray Sqlite3Cursor::getBlob(const QString &column) const
{
    return getBlob(index(column));
}

QByteArray Sqlite3Cursor::getBlob(int i) const
{
    if (!m_stmt || !m_onRow || i < 0 || i >= m_stmt->columnCount())
        return QByteArray();
    // SQLite gives no pointer for a zero-length value: its type tells it
    // from NULL, read as a null QByteArray.
    const bool isNullValue = sqlite3_column_type(m_stmt->handle(), i) == SQLITE_NULL;
    const void *data = sqlite3_column_blob(m_stmt->handle(), i);
    const int size = sqlite3_column_bytes(m_stmt->handle(), i);
    if (!data)
        return isNullValue ? QByteArray() : QByteArray("");
    return QByteArray(static_cast<const char *>(data), size);
}

bool Sqlite3Cursor::isNull(const QString &column) const
{
    return isNull(index(column));
}

bool Sqlite3Cursor::isNull(int i) const
{
    if (!m_stmt || !m_onRow || i < 0 || i >= m_stmt->columnCount())
        return true;
    return sqlite3_column_type(m_stmt->handle(), i) == SQLITE_NULL;
}

Sqlite3Row Sqlite3Cursor::getRow() const
{
    Sqlite3Row row;
    if (!m_stmt || !m_onRow)
        return row;
    sqlite3_stmt *stmt = m_stmt->handle();
    const QStringList names = m_stmt->columnNames();
    for (int i = 0; i < names.size(); ++i) {
        QVariant value;
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            value = qlonglong(sqlite3_column_int64(stmt, i));
            break;
        case SQLITE_FLOAT:
            value = sqlite3_column_double(stmt, i);
            break;
        case SQLITE_TEXT: {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
            // A TEXT value that SQLite returns without a pointer becomes an empty string rather
            // than a null QString.
            value = QString::fromUtf8(text ? text : "", sqlite3_column_bytes(stmt, i));
            break;
        }
        case SQLITE_BLOB: {
            const void *data = sqlite3_column_blob(stmt, i);
            const int size = sqlite3_column_bytes(stmt, i);
            // A zero-length blob has no pointer; QByteArray("") keeps it non-null, so it stays
            // distinct from NULL.
            value = data ? QByteArray(static_cast<const char *>(data), size) : QByteArray("");
            break;
        }
        // SQLITE_NULL lands here, leaving the QVariant invalid.
        default:
            break;
        }
        // Sqlite3Row's operator[] matches names without regard to case, so a repeated column name
        // in the result overwrites the earlier value.
        row[names.at(i)] = value;
    }
    return row;
}
