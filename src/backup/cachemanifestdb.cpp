/*
 * Keeps, in a SQLite table named manifest, one last_date per file name, and opens the database or
 * creates it from a bundled script on first use. Each access goes through open(), which also
 * starts a transaction when none runs. commit() ends the transaction, the destructor commits and
 * then closes, and rollbackAndClose() discards it. The row methods catch failures and give false,
 * 0 or no change.
 */
#include "cachemanifestdb.h"

#include "scriptdb.h"

#include <QFile>

#include <stdexcept>

namespace {

constexpr int kOpenReadWrite = 2;

// The resource's text up to its first NUL byte, if any, decoded as UTF-8; a resource that cannot
// be opened throws.
QString cacheScript()
{
    QFile script(":res/cache_db.sql");
    if (!script.open(QIODevice::ReadOnly))
        throw std::runtime_error(script.errorString().toUtf8().toStdString());
    QByteArray bytes = script.readAll();
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    return QString::fromUtf8(bytes);
}

} // namespace

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initCacheResource()
{
    Q_INIT_RESOURCE(cachedb);
}

CacheManifestDb::CacheManifestDb(const QString &path) : path(path)
{
    // Registers the cachedb resource before create() can read the script from it.
    initCacheResource();
}

CacheManifestDb::~CacheManifestDb()
{
    commit();
    db.close();
}

void CacheManifestDb::open()
{
    if (!db.isOpen()) {
        if (QFile::exists(path))
            db.openThrow(path, kOpenReadWrite);
        else
            create();
    }
    if (m_inTransaction)
        return;
    try {
        // A failing begin is caught and leaves m_inTransaction false, so the next open() tries
        // again.
        m_inTransaction = db.beginTran();
    } catch (const std::exception &) {
        m_inTransaction = false;
    }
}

void CacheManifestDb::create()
{
    createDatabaseFromScript(path, cacheScript(), "CacheManifestDb::create, %1");
    // Set only after the script ran, so a failed creation leaves it false.
    m_created = true;
    db.openThrow(path, kOpenReadWrite);
}

bool CacheManifestDb::findLastDate(const QString &fileId, int *date)
{
    try {
        open();
        Sqlite3Sql sql("select last_date from manifest where file_name like ?");
        sql.addTextParam(fileId);
        Sqlite3Cursor cursor = db.queryThrow(sql);
        if (!cursor.moveNext())
            return false;
        *date = cursor.getInt("last_date");
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

int CacheManifestDb::lastDate(const QString &fileId)
{
    int date = 0;
    return findLastDate(fileId, &date) ? date : 0;
}

void CacheManifestDb::setLastDate(const QString &fileId, int date)
{
    try {
        int stored = 0;
        // A row that already holds the date is left untouched. The lookup has opened the database
        // on the update path; the insert path opens again in case the lookup failed.
        if (findLastDate(fileId, &stored)) {
            if (stored == date)
                return;
            Sqlite3Sql sql("update manifest set last_date=? where file_name like ?");
            sql.addIntParam(date).addTextParam(fileId);
            db.executeThrow(sql);
        } else {
            open();
            Sqlite3Sql sql("insert into manifest(file_name,last_date) values(?,?)");
            sql.addTextParam(fileId).addIntParam(date);
            db.executeThrow(sql);
        }
    } catch (const std::exception &) {
    }
}

void CacheManifestDb::remove(const QString &fileId)
{
    try {
        open();
        Sqlite3Sql sql("delete from manifest where file_name=?");
        sql.addTextParam(fileId);
        db.executeThrow(sql);
    } catch (const std::exception &) {
    }
}

void CacheManifestDb::commit()
{
    m_created = false; // from now on the file holds rows of a finished run
    if (!db.isOpen() || !m_inTransaction)
        return;
    // Cleared before committing, so a failed commit is not retried; the next open() begins a new
    // transaction.
    m_inTransaction = false;
    try {
        db.commitTran();
    } catch (const std::exception &) {
    }
}

void CacheManifestDb::rollbackAndClose()
{
    if (db.isOpen() && m_inTransaction)
        db.rollbackTran();
    m_inTransaction = false;
    m_created = false;
    db.close();
}
