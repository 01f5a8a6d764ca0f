#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

struct sqlite3;
struct sqlite3_stmt;
class Sqlite3Sql;

// One prepared statement with its values bound; finalised when destroyed.
// Cursors share it. Column names are matched without regard to case.
class Sqlite3Stmt
{
public:
    // Prepares and binds; throws Sqlite3Error with SQLite's message.
    Sqlite3Stmt(sqlite3 *db, const Sqlite3Sql &sql);
    // Prepares only: the values are bound one by one (rebindStart(), bind...).
    enum Unbound { unbound };
    Sqlite3Stmt(sqlite3 *db, const QString &text, Unbound);
    ~Sqlite3Stmt();
    Sqlite3Stmt(const Sqlite3Stmt &) = delete;
    Sqlite3Stmt &operator=(const Sqlite3Stmt &) = delete;

    // Steps once: true with a row, false when done (and on every call after
    // that); throws on an error, after which it stays done.
    bool step();
    // Runs the same statement again with the values of sql, whose text must be
    // the one prepared; throws on a wrong number of values.
    void rebind(const Sqlite3Sql &sql);
    // Runs the statement again with values bound one by one by position
    // (from 1), as Sqlite3Sql's would bind, without a QVariant each: for a
    // statement run once per record. A value not bound again is NULL; each
    // bind throws on a failure, after which step() is false.
    void rebindStart();
    void bindNull(int position);
    void bindInt64(int position, qint64 value);
    // Text from UTF-8: a null array binds an empty text.
    void bindText(int position, const QByteArray &utf8);
    // An empty array binds an empty blob.
    void bindBlob(int position, const QByteArray &bytes);
    // Ends a run early (releasing what it holds); step() is false until rebind().
    void reset();
    sqlite3_stmt *handle() const { return m_stmt; }
    // Index of the result column named so (any case), or -1.
    int columnIndex(const QString &name) const;
    int columnCount() const { return m_columnNames.size(); }
    QStringList columnNames() const { return m_columnNames; }

private:
    void prepare(const QString &text);
    void bind(const Sqlite3Sql &sql);
    void checkBound(int rc);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_done = false;
    // The text and blob values bound now, which SQLite reads in place.
    QVector<QByteArray> m_bytesBound;
    QStringList m_columnNames;
    QHash<QString, int> m_columnByLowerName;
    // The first column of each name as spelled, when no earlier one matches it without regard to case.
    QHash<QString, int> m_columnByName;
};
