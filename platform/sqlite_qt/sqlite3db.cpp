#include "sqlite3db.h"

#include "sqlite3stmt.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>

namespace {

// The system's error number behind the connection's last failure; 0 when it
// was no file operation's.
int systemErrorOf(sqlite3 *db)
{
    const int primary = sqlite3_errcode(db) & 0xff;
    // SQLite keeps no system error for a full disk; it is the only cause of
    // SQLITE_FULL here, which sets no page count limit.
    if (primary == SQLITE_FULL)
        return ENOSPC;
    if (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN)
        return 0;
    int systemError = sqlite3_system_errno(db);
    // A failed write keeps its error with the file.
    if (systemError == 0 && sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &systemError) != SQLITE_OK)
        systemError = 0;
    return systemError;
}

} // namespace

QString sqliteErrorText(sqlite3 *db, int rc)
{
    if (!db)
        return QString::fromUtf8(sqlite3_errstr(rc));
    QString text = QString::fromUtf8(sqlite3_errmsg(db));
    const int systemError = systemErrorOf(db);
    if (systemError != 0)
        text += QStringLiteral(" (%1)").arg(qt_error_string(systemError));
    return text;
}

QString sqliteReason(sqlite3 *db, int rc)
{
    if (!db)
        return QString::fromUtf8(sqlite3_errstr(rc));
    const int systemError = systemErrorOf(db);
    return systemError != 0 ? qt_error_string(systemError) : QString::fromUtf8(sqlite3_errmsg(db));
}

Sqlite3Error::Sqlite3Error(const QString &text, sqlite3 *db, int rc)
    : std::runtime_error(text.toUtf8().constData())
    , m_code((db ? sqlite3_errcode(db) : rc) & 0xff)
    , m_reason(sqliteReason(db, rc))
{
}

QString sqliteNonRegularFile(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString name = path + QLatin1String(suffix);
        struct stat info;
        if (::lstat(QFile::encodeName(name).constData(), &info) != 0 || S_ISREG(info.st_mode))
            continue;
        const char *kind = S_ISLNK(info.st_mode) ? "a link"
            : S_ISFIFO(info.st_mode)             ? "a pipe"
            : S_ISDIR(info.st_mode)              ? "a folder"
            : S_ISSOCK(info.st_mode)             ? "a socket"
                                                 : "a device";
        return QStringLiteral("%1 is %2, not a regular file.").arg(name, QLatin1String(kind));
    }
    return QString();
}

Sqlite3DB::~Sqlite3DB()
{
    close();
}

void Sqlite3DB::openThrow(const QString &path, int flags)
{
    close();
    sqlite3 *db = nullptr;
    QString opened = path;
    if (m_noFollow) {
        // SQLite's check for a journal to roll back reads through a link at
        // the journal's name, and waits for ever on a pipe there.
        const QString refused = sqliteNonRegularFile(path);
        if (!refused.isEmpty())
            throw std::runtime_error(
                QString("Sqlite3DB::openThrow, cannot open %1: %2").arg(path, refused).toUtf8().constData());
        // SQLITE_OPEN_NOFOLLOW refuses a link anywhere in the name: the
        // folder is given with its links resolved, so that only a link put
        // at the file's own name since the check is refused by it.
        const QFileInfo info(path);
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (!folder.isEmpty())
            opened = folder + '/' + info.fileName();
        flags |= SQLITE_OPEN_NOFOLLOW;
    }
    if (m_oneThread)
        flags |= SQLITE_OPEN_NOMUTEX;
    const QByteArray name = QFile::encodeName(opened);
    const int rc = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const Sqlite3Error error(QString("Sqlite3DB::openThrow, cannot open %1: %2")
                                     .arg(path, QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))),
                                 db, rc);
        sqlite3_close(db);
        throw error;
    }
    sqlite3_busy_timeout(db, 5000);
    m_db = db;
    m_path = path;
}

void Sqlite3DB::close()
{
    settleWrites(false);
    m_statementsByChars.clear();
    m_statements.clear();
    m_unboundByChars.clear();
    m_unbound.clear();
    if (m_db) {
        // sqlite3_close_v2 defers the close until statements still held by cursors end.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool Sqlite3DB::beginTran()
{
    settleWrites(true);
    QString error;
    return exec("BEGIN", error) == 0;
}

bool Sqlite3DB::commitTran()
{
    settleWrites(true);
    resetCachedStatements();
    m_commitError.clear();
    m_commitReason.clear();
    const int rc = exec("COMMIT", m_commitError);
    if (rc == 0)
        return true;
    m_commitReason = m_db ? sqliteReason(m_db, rc) : m_commitError;
    qWarning("Sqlite3DB::commitTran, %s", qUtf8Printable(m_commitError));
    return false;
}

bool Sqlite3DB::rollbackTran()
{
    settleWrites(false);
    resetCachedStatements();
    QString error;
    if (exec("ROLLBACK", error) == 0)
        return true;
    qWarning("Sqlite3DB::rollbackTran, %s", qUtf8Printable(error));
    return false;
}

Sqlite3Cursor Sqlite3DB::queryThrow(const Sqlite3Sql &sql)
{
    settleWrites(true);
    return Sqlite3Cursor(QSharedPointer<Sqlite3Stmt>::create(m_db, sql));
}

void Sqlite3DB::executeThrow(const Sqlite3Sql &sql)
{
    settleWrites(true);
    Sqlite3Stmt stmt(m_db, sql);
    while (stmt.step()) {
    }
}

QSharedPointer<Sqlite3Stmt> Sqlite3DB::cachedStatement(const Sqlite3Sql &sql)
{
    settleWrites(true);
    // A text whose characters are those of a key (a QStringLiteral, or a copy
    // the caller keeps) is that key: the key holds them alive and unchanged.
    // Such a caller is served without hashing a long text on every record.
    const auto same = m_statementsByChars.constFind(sql.sql().constData());
    if (same != m_statementsByChars.constEnd()) {
        same.value()->rebind(sql);
        return same.value();
    }
    auto it = m_statements.find(sql.sql());
    if (it != m_statements.end()) {
        it.value()->rebind(sql);
        return it.value();
    }
    auto stmt = QSharedPointer<Sqlite3Stmt>::create(m_db, sql);
    it = m_statements.insert(sql.sql(), stmt);
    m_statementsByChars.insert(it.key().constData(), stmt);
    return stmt;
}

Sqlite3Stmt &Sqlite3DB::cachedUnboundThrow(const QString &text)
{
    settleWrites(true);
    const auto same = m_unboundByChars.constFind(text.constData());
    if (same != m_unboundByChars.constEnd())
        return *same.value();
    auto it = m_unbound.find(text);
    if (it == m_unbound.end()) {
        it = m_unbound.insert(text, QSharedPointer<Sqlite3Stmt>::create(m_db, text, Sqlite3Stmt::unbound));
        m_unboundByChars.insert(it.key().constData(), it.value());
    }
    return *it.value();
}

void Sqlite3DB::resetCachedStatements()
{
    settleWrites(false);
    for (const QSharedPointer<Sqlite3Stmt> &stmt : qAsConst(m_statements))
        stmt->reset();
    for (const QSharedPointer<Sqlite3Stmt> &stmt : qAsConst(m_unbound))
        stmt->reset();
}

Sqlite3Cursor Sqlite3DB::queryCachedThrow(const Sqlite3Sql &sql)
{
    return Sqlite3Cursor(cachedStatement(sql));
}

void Sqlite3DB::executeCachedThrow(const Sqlite3Sql &sql)
{
    const QSharedPointer<Sqlite3Stmt> stmt = cachedStatement(sql);
    while (stmt->step()) {
    }
}

int Sqlite3DB::exec(const QString &text, QString &error)
{
    settleWrites(false);
    if (!m_db) {
        error = "the database is not open";
        return SQLITE_MISUSE;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, text.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        error = sqliteErrorText(m_db, rc);
    sqlite3_free(message);
    return rc;
}

qint64 Sqlite3DB::lastInsertId() const
{
    settleWrites(true);
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

QHash<QString, _SqliteCol> Sqlite3DB::tbInfo(const QString &table)
{
    settleWrites(true);
    QHash<QString, _SqliteCol> columns;
    Sqlite3Cursor cursor = queryThrow(QString("PRAGMA table_info(%1)").arg(Sqlite3Sql::quoteIdentifier(table)));
    while (cursor.moveNext()) {
        const QString name = cursor.getText("name");
        columns.insert(name, _SqliteCol(name, cursor.getText("type"), cursor.getInt("notnull") != 0,
                                        !cursor.isNull("dflt_value"), cursor.getInt("pk") != 0,
                                        cursor.getInt("cid"), cursor.getText("dflt_value")));
    }
    return columns;
}
