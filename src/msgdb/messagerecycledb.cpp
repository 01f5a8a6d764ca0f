#include "messagerecycledb.h"

#include "attributedbody.h"
#include "filelock.h"
#include "msgidentifiers.h"

#include "messagecolumns.h"
#include "phonedate.h"
#include "safepath.h"
#include "scriptdb.h"
#include "sqlitepeek.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stored message keeps its own guid only when it has the shape of one.
// Letters and digits in groups of 8-4-4-4-12 joined by '-'; as the regular
// expression this replaced (`$` of which also matched before a final newline).
bool isGuidShaped(const QString &guid)
{
    int size = guid.size();
    if (size == 37 && guid.at(36) == QLatin1Char('\n'))
        size = 36;
    if (size != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const ushort c = guid.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// loadMessages gives a row's message this value minus the row id: below
// every row id a phone database gives, so never mistaken for a live message.
const qint64 loadedRowidBase = -2047483648LL;

// The key of the cursor's row; its text where empty in the column "body".
MessageRecycleDb::MessageKey storedKey(const Sqlite3Cursor &cursor)
{
    MessageRecycleDb::MessageKey key;
    key.guid = cursor.getText("guid");
    key.date = cursor.getInt("date");
    key.isFromMe = cursor.getInt("is_from_me");
    key.text = messageBodyText(cursor.getText("text"), cursor.getBlob("body"));
    key.address = cursor.getText("handle");
    if (!cursor.isNull("guid_kept")) {
        key.guidOrigin = cursor.getInt("guid_kept") == 1 ? MessageRecycleDb::MessageKey::GuidOfPhone
                                                          : MessageRecycleDb::MessageKey::GuidMadeHere;
    }
    key.numberSet = cursor.getInt("number_set") != 0;
    return key;
}

std::atomic<void (*)(MessageRecycleDb::TestStage)> stageHookForTests{nullptr};

void reachStage(MessageRecycleDb::TestStage stage)
{
    if (void (*hook)(MessageRecycleDb::TestStage) = stageHookForTests.load())
        hook(stage);
}

// How often a run that stores looks again at a lock another one holds.
constexpr unsigned long kFillLockRetryMsec = 50;
// Names tried for a damaged file set aside within one second.
constexpr int kMaxAsideNames = 1000;

// ".recycle.db.lock" beside the file: the file itself is renamed aside and
// replaced, so it cannot carry the lock.
QString lockFileOf(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().absoluteFilePath(QStringLiteral(".%1.lock").arg(info.fileName()));
}

} // namespace

MessageRecycleDb::MessageRecycleDb(const QString &path)
    : m_path(path)
{
}

MessageRecycleDb::~MessageRecycleDb() = default;

bool MessageRecycleDb::keepsGuid(const QString &guid)
{
    return isGuidShaped(guid);
}

QString MessageRecycleDb::schemaScript()
{
    return QStringLiteral(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
        "replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, "
        "attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, "
        "account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
        "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
        "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
        "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
        "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, "
        "is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, "
        "is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
        "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0, chat_identifier TEXT, "
        "handle TEXT, src_rowid INTEGER, is_skip INTEGER NOT NULL DEFAULT 0, guid_kept INTEGER, "
        "number_set INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX message_idx_chat_identifier on message(is_skip, chat_identifier, date);"
        "CREATE INDEX message_idx_chat_date on message(date);"
        "CREATE INDEX message_idx_handle_id on message(handle_id);"
        "CREATE INDEX message_idx_src_rowid on message(src_rowid);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, "
        "state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT, "
        "account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT,"
        "src_rowid INTEGER);"
        "CREATE INDEX chat_idx_identifier ON chat(chat_identifier);"
        "CREATE INDEX chat_idx_src_rowid ON chat(src_rowid);"
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
        "service TEXT NOT NULL, uncanonicalized_id TEXT, src_rowid INTEGER, UNIQUE (id, service));"
        "CREATE INDEX handle_idx_src_rowid ON handle(src_rowid);");
}

QString MessageRecycleDb::damage(const QString &path)
{
    // The main file judged as it is, nothing written.
    const SqlitePeek db = peekDatabase(path);
    if (!db)
        return QString();
    sqlite3 *raw = db.get();
    // SQLite reads the header and the schema only at the first statement.
    sqlite3_stmt *rawStatement = nullptr;
    int rc = sqlite3_prepare_v2(raw, "select name from sqlite_master where type='table' and lower(name)='message'", -1,
                            &rawStatement, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(rawStatement, &sqlite3_finalize);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(rawStatement);
    if (rc == SQLITE_ROW)
        return QString();
    if (rc == SQLITE_DONE)
        return QStringLiteral("it holds no message table");
    if ((rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT)
        return sqliteErrorText(raw, rc);
    return QString();
}

// "<file>.damaged-<time>" beside it, or "-2", "-3"... after it when that
// name or one of its companions' is taken by anything, a link included; the
// journal of the file goes along under the same name, so that it is never
// applied to the new file. Nothing is written through a link, and nothing
// leaves the folder.
void MessageRecycleDb::putDamagedAside(const QString &reason)
{
    static const char *const companions[] = {"-journal", "-wal", "-shm"};
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside;
    int error = EEXIST;
    for (int n = 1; n <= kMaxAsideNames && error == EEXIST; ++n) {
        aside = n == 1 ? QStringLiteral("%1.damaged-%2").arg(m_path, stamp)
                       : QStringLiteral("%1.damaged-%2-%3").arg(m_path, stamp, QString::number(n));
        bool taken = entryExists(aside);
        for (const char *suffix : companions)
            taken = taken || entryExists(aside + QLatin1String(suffix));
        if (!taken)
            error = renameWithoutReplacing(m_path, aside);
    }
    if (error != 0) {
        throw std::runtime_error(QStringLiteral("MessageRecycleDb::open, %1 cannot be read (%2) and cannot be put "
                                                "aside as %3 (%4).")
                                     .arg(m_path, reason, aside, QString::fromLocal8Bit(std::strerror(error)))
                                     .toUtf8()
                                     .constData());
    }
    for (const char *suffix : companions) {
        const QString companion = m_path + QLatin1String(suffix);
        if (!entryExists(companion))
            continue;
        const int companionError = renameWithoutReplacing(companion, aside + QLatin1String(suffix));
        if (companionError != 0)
            qWarning("MessageRecycleDb::open, cannot put %s aside: %s", qUtf8Printable(companion),
                     std::strerror(companionError));
    }
    qWarning("MessageRecycleDb::open, %s cannot be read (%s); kept as %s, a new one made.", qUtf8Printable(m_path),
             qUtf8Printable(reason), qUtf8Printable(aside));
    m_setAside = aside;
    m_setAsideReason = reason;
}

// Without its lock another window could judge, create or fill the file under
// this one, and hide what it stored: nothing is read or stored.
void MessageRecycleDb::throwLockRefused(const FileLock &lock) const
{
    throw std::runtime_error(QStringLiteral("The recovery database %1 was not opened: its lock file %2. Deleted "
                                            "messages of this source are not shown.")
                                 .arg(QDir::toNativeSeparators(m_path), lock.refusal())
                                 .toStdString());
}

void MessageRecycleDb::setStageHookForTests(void (*hook)(TestStage))
{
    stageHookForTests.store(hook);
}

bool MessageRecycleDb::lockForFill(const std::function<bool()> &cancelled)
{
    if (m_fillLock)
        return true;
    std::unique_ptr<FileLock> lock(new FileLock(lockFileOf(m_path), true));
    FileLock::State state = lock->tryLock();
    if (state == FileLock::State::Busy) {
        reachStage(TestStage::LockBusy);
        // Polled, so that Cancel ends the wait for another window's run.
        while ((state = lock->tryLock()) == FileLock::State::Busy) {
            if (cancelled && cancelled())
                return false;
            QThread::msleep(kFillLockRetryMsec);
        }
    }
    if (state == FileLock::State::Refused)
        throwLockRefused(*lock);
    m_fillLock = std::move(lock);
    return true;
}

void MessageRecycleDb::unlockFill()
{
    m_fillLock.reset();
}

void MessageRecycleDb::open()
{
    if (m_db)
        return;
    if (m_fillLock) {
        openLocked();
        return;
    }
    // Another window judging, creating or filling the file at this moment
    // would see it half made: a fill ends within its run, so it is waited for.
    FileLock lock(lockFileOf(m_path), true);
    FileLock::State state = lock.tryLock();
    if (state == FileLock::State::Busy) {
        reachStage(TestStage::LockBusy);
        state = lock.lock();
    }
    if (state == FileLock::State::Refused)
        throwLockRefused(lock);
    openLocked();
}

void MessageRecycleDb::openLocked()
{
    // The file holds everything ever recovered from this source and the numbers
    // the user gave: when it exists it is only opened, never recreated. One
    // that SQLite cannot read as a recovery database would stop every
    // recovery of this source from storing anything: it is kept aside.
    if (QFile::exists(m_path)) {
        const QString reason = damage(m_path);
        if (!reason.isEmpty())
            putDamagedAside(reason);
    }
    if (!entryExists(m_path)) {
        reachStage(TestStage::Creating);
        createDatabaseFromScript(m_path, schemaScript(), "create MessageRecycleDb error. %1");
    }
    openThrow(m_path, 2);
    try {
        Sqlite3Cursor cursor = queryThrow("select count(*) from sqlite_master");
        cursor.moveNext();
        // A recovery run stores tens of thousands of rows with five indexes in
        // one transaction; SQLite's default cache (about 8 MB) would spill to
        // the file long before the commit.
        QString error;
        exec("PRAGMA cache_size=-65536", error);
        addKeyColumns();
    } catch (...) {
        close();
        throw;
    }
}

void MessageRecycleDb::addKeyColumns()
{
    QHash<QString, _SqliteCol> columns = tbInfo("message");
    // Only a file made unreadable since damage() looked at it.
    if (columns.isEmpty())
        return;
    // A file that cannot take the columns (read only) is still read; its rows
    // then read as stored by an earlier version.
    QString error;
    if (!columns.contains("guid_kept"))
        exec("ALTER TABLE message ADD COLUMN guid_kept INTEGER", error);
    if (!columns.contains("number_set"))
        exec("ALTER TABLE message ADD COLUMN number_set INTEGER NOT NULL DEFAULT 0", error);
    columns = tbInfo("message");
    m_hasKeyColumns = columns.contains("guid_kept") && columns.contains("number_set");
}

QString MessageRecycleDb::keyColumnsSql() const
{
    return m_hasKeyColumns ? QStringLiteral("guid_kept, number_set")
                           : QStringLiteral("NULL as guid_kept, 0 as number_set");
}

MessageRecycleDb::MessageKey MessageRecycleDb::keyOf(const _MsgMessage &message, const QString &address)
{
    MessageKey key;
    key.guid = message.guid;
    key.date = message.date;
    key.isFromMe = message.is_from_me;
    key.text = message.bodyText();
    key.address = address;
    key.guidOrigin = isGuidShaped(message.guid) ? MessageKey::GuidOfPhone : MessageKey::GuidMadeHere;
    return key;
}

bool MessageRecycleDb::isCopyOf(const MessageKey &stored, const MessageKey &candidate)
{
    if (!candidate.guid.isEmpty() && stored.guid == candidate.guid)
        return true;
    if (stored.guidOrigin == MessageKey::GuidOfPhone && candidate.guidOrigin == MessageKey::GuidOfPhone)
        return false;
    if (stored.date != candidate.date || stored.isFromMe != candidate.isFromMe || stored.text != candidate.text)
        return false;
    // Rows of earlier versions are found by date, direction and text alone, as they were.
    if (stored.guidOrigin == MessageKey::GuidNotKnown || stored.numberSet)
        return true;
    return stored.address.isEmpty() || candidate.address.isEmpty() || stored.address == candidate.address;
}

qint64 MessageRecycleDb::insertHandle(const _MsgHandle &handle, qint64 srcRowid)
{
    open();
    Sqlite3Row row;
    row["id"] = handle.id;
    // As read: a null text is NULL, an empty one ''.
    row["country"] = handle.country.isNull() ? QVariant() : QVariant(handle.country);
    row["service"] = handle.service;
    row["uncanonicalized_id"] = handle.uncanonicalized_id.isNull() ? QVariant() : QVariant(handle.uncanonicalized_id);
    if (srcRowid > 0)
        row["src_rowid"] = qlonglong(srcRowid);
    return insertRow(row, "handle");
}

qint64 MessageRecycleDb::findHandle(const _MsgHandle &handle)
{
    open();
    Sqlite3Sql sql("select rowid from handle where id=? and service=?");
    sql.addTextParam(handle.id).addTextParam(handle.service);
    Sqlite3Cursor cursor = queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64("rowid") : 0;
}

qint64 MessageRecycleDb::insertMessage(const _MsgMessage &message, const QString &chatIdentifier,
                                       const QString &handle, qint64 srcRowid)
{
    return RecycledMessageInserter(*this).insert(message, chatIdentifier, handle, srcRowid);
}

qint64 MessageRecycleDb::findMessage(const _MsgMessage &message, const QString &address)
{
    open();
    // The text that tells apart messages of one second may live in
    // attributedBody only: the rows of that second are compared here.
    Sqlite3Sql sql(QString("select rowid, guid, date, is_from_me, text,"
                           " case when ifnull(text, '') = '' then attributedBody end as body, handle, %1"
                           " from message where guid=? or (date=? and is_from_me=?) order by rowid")
                       .arg(keyColumnsSql()));
    sql.addTextParam(message.guid).addIntParam(message.date).addIntParam(message.is_from_me);
    Sqlite3Cursor cursor = queryThrow(sql);
    const MessageKey candidate = keyOf(message, address);
    while (cursor.moveNext()) {
        if (isCopyOf(storedKey(cursor), candidate))
            return cursor.getInt64("rowid");
    }
    return 0;
}

QList<MessageRecycleDb::MessageKey> MessageRecycleDb::messageKeys()
{
    open();
    QList<MessageKey> keys;
    // The blob only where it holds the text.
    Sqlite3Cursor cursor = queryThrow(
        QString("select guid, date, is_from_me, text, case when ifnull(text, '') = '' then attributedBody end as body,"
                " handle, %1 from message")
            .arg(keyColumnsSql()));
    while (cursor.moveNext())
        keys.append(storedKey(cursor));
    return keys;
}

void MessageRecycleDb::setMessageNumber(const _MsgMessage &message, const QString &chatIdentifier,
                                        const QString &handle)
{
    open();
    // Copies of one group send share date, direction and text: the row the
    // message came from is the one meant, not the first that matches.
    const qint64 id = message.rowid < loadedRowidBase ? loadedRowidBase - message.rowid : findMessage(message);
    if (id == 0)
        return;
    Sqlite3Sql sql(m_hasKeyColumns ? "update message set chat_identifier=?, handle=?, number_set=1 where rowid=?"
                                   : "update message set chat_identifier=?, handle=? where rowid=?");
    sql.addTextParam(chatIdentifier).addTextParam(handle).addInt64Param(id);
    executeThrow(sql);
}

_MsgHandle MessageRecycleDb::handleBySrcRowid(qint64 srcRowid)
{
    open();
    _MsgHandle handle;
    Sqlite3Sql sql("select * from handle where src_rowid=?");
    sql.addInt64Param(srcRowid);
    Sqlite3Cursor cursor = queryThrow(sql);
    if (cursor.moveNext()) {
        handle.rowid = cursor.getInt64("src_rowid");
        handle.id = cursor.getText("id");
        handle.service = cursor.getText("service");
        handle.uncanonicalized_id = cursor.getText("uncanonicalized_id");
    }
    return handle;
}

QList<RecycledMessage> MessageRecycleDb::loadMessages()
{
    open();
    QList<RecycledMessage> messages;
    QStringList names;
    for (const MessageColumn &column : MessageColumns::all())
        names.append(QString::fromLatin1(column.name));
    Sqlite3Cursor cursor = queryThrow("select * from message where is_skip=0");
    // Positions are looked up once: tens of thousands of rows share them.
    QVector<int> positions;
    int rowidAt = -1, chatAt = -1, handleAt = -1;
    while (cursor.moveNext()) {
        if (positions.isEmpty()) {
            for (int i = 0; i < MessageColumns::recycleCount; ++i)
                positions.append(cursor.columnIndex(names.at(i)));
            rowidAt = cursor.columnIndex("rowid");
            chatAt = cursor.columnIndex("chat_identifier");
            handleAt = cursor.columnIndex("handle");
        }
        messages.append(RecycledMessage());
        RecycledMessage &message = messages.last();
        message.rowid = loadedRowidBase - cursor.getInt64(rowidAt);
        for (int i = 1; i < MessageColumns::recycleCount; ++i)
            MessageColumns::all().at(i).read(message, cursor, positions.at(i));
        message.completeRow();
        message.isDeleted = true;
        message.chatIdentifier = cursor.getText(chatAt);
        message.handle = cursor.getText(handleAt);
    }
    return messages;
}

QList<_MsgHandle> MessageRecycleDb::loadHandles()
{
    open();
    QList<_MsgHandle> handles;
    Sqlite3Cursor cursor = queryThrow("select * from handle");
    while (cursor.moveNext()) {
        _MsgHandle handle;
        handle.rowid = cursor.getInt64("rowid");
        handle.id = cursor.getText("id");
        handle.service = cursor.getText("service");
        handle.uncanonicalized_id = cursor.getText("uncanonicalized_id");
        handles.append(handle);
    }
    return handles;
}

namespace {

QString insertSql(bool withGuidKept)
{
    QStringList names;
    for (int i = 1; i < MessageColumns::recycleCount; ++i)
        names.append(QString::fromLatin1(MessageColumns::all().at(i).name));
    names << "chat_identifier" << "handle" << "src_rowid";
    if (withGuidKept)
        names << "guid_kept";
    return QString("insert into message (%1) values (%2)")
        .arg(names.join(", "), QStringList(QVector<QString>(names.size(), "?").toList()).join(", "));
}

} // namespace

RecycledMessageInserter::RecycledMessageInserter(MessageRecycleDb &db) : m_db(db)
{
    m_db.open();
    const QByteArray sql = insertSql(m_db.m_hasKeyColumns).toUtf8();
    if (sqlite3_prepare_v2(m_db.m_db, sql.constData(), sql.size(), &m_statement, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(m_db.m_db));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw std::runtime_error(
            QString("RecycledMessageInserter, prepare failed: %1").arg(error).toUtf8().constData());
    }
}

RecycledMessageInserter::~RecycledMessageInserter()
{
    sqlite3_finalize(m_statement);
}

qint64 RecycledMessageInserter::insert(const _MsgMessage &message, const QString &chatIdentifier,
                                       const QString &handle, qint64 srcRowid)
{
    // Every parameter is bound below, so none keeps a value of the last row.
    static const int guidColumn = MessageColumns::indexOf("guid");
    static const int attachmentsColumn = MessageColumns::indexOf("cache_has_attachments");
    sqlite3_stmt *stmt = m_statement;
    sqlite3_reset(stmt);
    const bool guidKept = isGuidShaped(message.guid);
    auto bindText = [stmt](int index, const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        return sqlite3_bind_text(stmt, index, utf8.constData() ? utf8.constData() : "", utf8.size(), SQLITE_TRANSIENT);
    };
    int rc = SQLITE_OK;
    int index = 1;
    // Fields are bound straight from the message: no QVariant per column.
    for (int i = 1; i < MessageColumns::recycleCount && rc == SQLITE_OK; ++i, ++index) {
        const MessageColumn &column = MessageColumns::all().at(i);
        if (i == guidColumn) {
            rc = bindText(index, guidKept ? message.guid.toString() : makeGuid());
        } else if (i == attachmentsColumn) {
            rc = sqlite3_bind_int64(stmt, index, message.attachments.isEmpty() ? 0 : 1);
        } else if (column.storesNull(message)) {
            // NULL as read; bindText would store a null text as an empty one.
            rc = sqlite3_bind_null(stmt, index);
        } else {
            switch (column.kind) {
            case MessageColumn::Text:
                rc = bindText(index, column.textValue(message));
                break;
            case MessageColumn::Guid:
                rc = bindText(index, (message.*column.guidField).toString());
                break;
            case MessageColumn::Bytes: {
                // Not null here: a zero-length blob stays one.
                const QByteArray bytes = message.attributedBody();
                rc = bytes.isEmpty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                                     : sqlite3_bind_blob(stmt, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
                break;
            }
            case MessageColumn::Int:
            case MessageColumn::Date:
                rc = sqlite3_bind_int64(stmt, index, column.intValue(message));
                break;
            case MessageColumn::Int64:
                rc = sqlite3_bind_int64(stmt, index, message.*column.int64Field);
                break;
            case MessageColumn::RowId:
            case MessageColumn::Unread:
                rc = sqlite3_bind_int64(stmt, index, 0);
                break;
            }
        }
    }
    if (rc == SQLITE_OK)
        rc = bindText(index++, chatIdentifier);
    if (rc == SQLITE_OK)
        rc = bindText(index++, handle);
    if (rc == SQLITE_OK)
        rc = srcRowid > 0 ? sqlite3_bind_int64(stmt, index, srcRowid) : sqlite3_bind_null(stmt, index);
    ++index;
    if (rc == SQLITE_OK && m_db.m_hasKeyColumns)
        rc = sqlite3_bind_int(stmt, index, guidKept ? 1 : 0);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
        throw std::runtime_error(QString("RecycledMessageInserter::insert, %1")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(m_db.m_db)))
                                     .toUtf8()
                                     .constData());
    }
    return sqlite3_last_insert_rowid(m_db.m_db);
}
