#include "messagerecycledb.h"

#include "msgidentifiers.h"

#include "phonedate.h"
#include "scriptdb.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// A stored message keeps its own guid only when it has the shape of one.
bool isGuidShaped(const QString &guid)
{
    static const QRegularExpression shape(
        QStringLiteral("^[a-zA-Z0-9]{8}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{4}-[a-zA-Z0-9]{12}$"));
    return shape.match(guid).hasMatch();
}

} // namespace

MessageRecycleDb::MessageRecycleDb(const QString &path)
    : m_path(path)
{
}

MessageRecycleDb::~MessageRecycleDb() = default;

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
        "handle TEXT, src_rowid INTEGER, is_skip INTEGER NOT NULL DEFAULT 0);"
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

void MessageRecycleDb::open()
{
    if (m_db)
        return;
    // The file holds everything ever recovered from this source and the numbers
    // the user gave: when it exists it is only opened, never recreated.
    if (!QFile::exists(m_path))
        createDatabaseFromScript(m_path, schemaScript(), "create MessageRecycleDb error. %1");
    openThrow(m_path, 2);
    try {
        Sqlite3Cursor cursor = queryThrow("select count(*) from sqlite_master");
        cursor.moveNext();
    } catch (...) {
        close();
        throw;
    }
}

qint64 MessageRecycleDb::insertHandle(const _MsgHandle &handle, qint64 srcRowid)
{
    open();
    Sqlite3Row row;
    row["id"] = handle.id;
    row["country"] = handle.country;
    row["service"] = handle.service;
    row["uncanonicalized_id"] = handle.uncanonicalized_id;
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
    open();
    Sqlite3Row row;
    row["guid"] = isGuidShaped(message.guid) ? message.guid : makeGuid();
    row["text"] = message.text;
    row["replace"] = message.replace;
    if (!message.service_center.isEmpty())
        row["service_center"] = message.service_center;
    row["handle_id"] = qlonglong(message.handle_id);
    if (!message.subject.isEmpty())
        row["subject"] = message.subject;
    if (!message.country.isEmpty())
        row["country"] = message.country;
    if (!message.attributedBody.isEmpty())
        row["attributedBody"] = message.attributedBody;
    row["version"] = message.version;
    row["type"] = message.type;
    row["service"] = message.service;
    row["account"] = message.account;
    row["account_guid"] = message.account_guid;
    row["error"] = message.error;
    row["date"] = message.date;
    row["date_read"] = message.date_read;
    row["date_delivered"] = message.date_delivered;
    row["is_delivered"] = message.is_delivered;
    row["is_finished"] = message.is_finished;
    row["is_emote"] = message.is_emote;
    row["is_from_me"] = message.is_from_me;
    row["is_empty"] = message.is_empty;
    row["is_delayed"] = message.is_delayed;
    row["is_auto_reply"] = message.is_auto_reply;
    row["is_prepared"] = message.is_prepared;
    row["is_read"] = message.is_read;
    row["is_system_message"] = message.is_system_message;
    row["is_sent"] = message.is_sent;
    row["has_dd_results"] = message.has_dd_results;
    row["is_service_message"] = message.is_service_message;
    row["is_forward"] = message.is_forward;
    row["was_downgraded"] = message.was_downgraded;
    row["is_archive"] = message.is_archive;
    row["cache_has_attachments"] = message.attachments.isEmpty() ? 0 : 1;
    row["cache_roomnames"] = message.cache_roomnames;
    row["was_data_detected"] = message.was_data_detected;
    row["was_deduplicated"] = message.was_deduplicated;
    row["chat_identifier"] = chatIdentifier;
    row["handle"] = handle;
    if (srcRowid > 0)
        row["src_rowid"] = qlonglong(srcRowid);
    return insertRow(row, "message");
}

qint64 MessageRecycleDb::findMessage(const _MsgMessage &message)
{
    open();
    Sqlite3Sql sql("select rowid from message where guid=? or (date=? and is_from_me=? and text=?)");
    sql.addTextParam(message.guid).addIntParam(message.date).addIntParam(message.is_from_me).addTextParam(message.text);
    Sqlite3Cursor cursor = queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64("rowid") : 0;
}

void MessageRecycleDb::setMessageNumber(const _MsgMessage &message, const QString &chatIdentifier,
                                        const QString &handle)
{
    const qint64 id = findMessage(message);
    if (id == 0)
        return;
    Sqlite3Sql sql("update message set chat_identifier=?, handle=? where rowid=?");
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
    Sqlite3Cursor cursor = queryThrow("select * from message where is_skip=0");
    while (cursor.moveNext()) {
        RecycledMessage message;
        // Below every row id a phone database gives: never mistaken for a live message.
        message.rowid = -2047483648LL - cursor.getInt64("rowid");
        message.guid = cursor.getText("guid");
        message.text = cursor.getText("text");
        message.replace = cursor.getInt("replace");
        message.service_center = cursor.getText("service_center");
        message.handle_id = cursor.getInt64("handle_id");
        message.subject = cursor.getText("subject");
        message.country = cursor.getText("country");
        message.attributedBody = cursor.getBlob("attributedBody");
        message.version = cursor.getInt("version");
        message.type = cursor.getInt("type");
        message.service = cursor.getText("service");
        message.account = cursor.getText("account");
        message.account_guid = cursor.getText("account_guid");
        message.error = cursor.getInt("error");
        message.date = phoneDateSeconds(cursor.getInt64("date"));
        message.date_read = phoneDateSeconds(cursor.getInt64("date_read"));
        message.date_delivered = phoneDateSeconds(cursor.getInt64("date_delivered"));
        message.is_delivered = cursor.getInt("is_delivered");
        message.is_finished = cursor.getInt("is_finished");
        message.is_emote = cursor.getInt("is_emote");
        message.is_from_me = cursor.getInt("is_from_me");
        message.is_empty = cursor.getInt("is_empty");
        message.is_delayed = cursor.getInt("is_delayed");
        message.is_auto_reply = cursor.getInt("is_auto_reply");
        message.is_prepared = cursor.getInt("is_prepared");
        message.is_read = cursor.getInt("is_read");
        message.is_system_message = cursor.getInt("is_system_message");
        message.is_sent = cursor.getInt("is_sent");
        message.has_dd_results = cursor.getInt("has_dd_results");
        message.is_service_message = cursor.getInt("is_service_message");
        message.is_forward = cursor.getInt("is_forward");
        message.was_downgraded = cursor.getInt("was_downgraded");
        message.is_archive = cursor.getInt("is_archive");
        message.cache_has_attachments = cursor.getInt("cache_has_attachments");
        message.cache_roomnames = cursor.getText("cache_roomnames");
        message.was_data_detected = cursor.getInt("was_data_detected");
        message.was_deduplicated = cursor.getInt("was_deduplicated");
        message.isDeleted = true;
        message.chatIdentifier = cursor.getText("chat_identifier");
        message.handle = cursor.getText("handle");
        messages.append(message);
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
