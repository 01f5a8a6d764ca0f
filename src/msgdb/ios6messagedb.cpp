#include "ios6messagedb.h"

#include "madeupchats.h"
#include "messagecolumns.h"

#include "attachmentpath.h"
#include "msgidentifiers.h"
#include "phonedate.h"
#include "scriptdb.h"
#include "sqlite3stmt.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <stdexcept>

static void initLocalMsgDbResource()
{
    Q_INIT_RESOURCE(localmsgdb);
}

namespace {

// Rows written by one statement: fewer statements cost SQLite less per row
// (each one reads and writes the AUTOINCREMENT counter, for one). As many as
// the values a statement may bind allow, up to this many: older SQLite
// builds allow 999 values, 19 rows of 52.
constexpr int kMessageRowsPerStatement = 64;
constexpr int kChatJoinsPerStatement = 64;
constexpr int kStatementsPerJob = 8;

// A text or blob column's value as read: a null one binds NULL, an empty one
// stays empty.
QVariant asRead(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}
QVariant asRead(const QByteArray &bytes)
{
    return bytes.isNull() ? QVariant() : QVariant(bytes);
}

// The rows of chats already held when their live messages are read again.
QSet<qint64> chatsReadBefore(const MsgData *d)
{
    QSet<qint64> rows;
    rows.reserve(d->chats.size());
    for (auto it = d->chats.constBegin(); it != d->chats.constEnd(); ++it)
        rows.insert(it.key());
    return rows;
}

// The newest date of a chat's live rows. A chat read before may hold a newer
// one from its recovered messages, which these rows lack: that one stays, so
// a source read again dates its chats as its first read did.
void setNewestDate(_MsgChat *chat, int seconds, const QSet<qint64> &readBefore)
{
    chat->_last = readBefore.contains(chat->rowid) ? qMax(chat->_last, seconds) : seconds;
}

// Columns that later phones added, with the statement that adds each one to
// an older database, and the line number its failure reports.
struct UpgradeStep
{
    const char *column;
    const char *sql;
    int line;
};

const UpgradeStep messageUpgrades[] = {
    {"is_audio_message", "ALTER TABLE message ADD COLUMN is_audio_message INTEGER DEFAULT 0;", 127},
    {"is_played", "ALTER TABLE message ADD COLUMN is_played INTEGER DEFAULT 0;", 130},
    {"date_played", "ALTER TABLE message ADD COLUMN date_played INTEGER;", 133},
    {"item_type", "ALTER TABLE message ADD COLUMN item_type INTEGER DEFAULT 0;", 136},
    {"other_handle", "ALTER TABLE message ADD COLUMN other_handle INTEGER DEFAULT -1;", 139},
    {"group_title", "ALTER TABLE message ADD COLUMN group_title TEXT;", 142},
    {"group_action_type", "ALTER TABLE message ADD COLUMN group_action_type INTEGER DEFAULT 0;", 145},
    {"share_status", "ALTER TABLE message ADD COLUMN share_status INTEGER;", 148},
    {"share_direction", "ALTER TABLE message ADD COLUMN share_direction INTEGER;", 151},
    {"is_expirable", "ALTER TABLE message ADD COLUMN is_expirable INTEGER DEFAULT 0;", 154},
    {"expire_state", "ALTER TABLE message ADD COLUMN expire_state INTEGER DEFAULT 0;", 157},
    {"message_action_type", "ALTER TABLE message ADD COLUMN message_action_type INTEGER DEFAULT 0;", 160},
    {"logic_hash", "ALTER TABLE message ADD COLUMN logic_hash TEXT;", 163},
};
const UpgradeStep chatGroupIdUpgrade = {"group_id", "ALTER TABLE chat ADD COLUMN group_id TEXT;", 122};
const UpgradeStep logicHashIndexUpgrade = {"", "CREATE INDEX message_idx_logic_hash ON message(logic_hash);", 164};

// Functions that the phone's own triggers call when attachments are deleted;
// they only need to exist.
void sqlFunctionDeleteAttachmentPath(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_int(context, 0);
}

void sqlFunctionBeforeDeleteAttachmentPath(sqlite3_context *context, int, sqlite3_value **)
{
    sqlite3_result_int(context, 0);
}

QString readLocalDdl()
{
    QFile file(":res/localmsgdb_ddl.sql");
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QString("read IOS6MessageDb ddl error. %1").arg(file.errorString()).toUtf8().constData());
    QByteArray script = file.readAll();
    const int zero = script.indexOf('\0');
    if (zero >= 0)
        script.truncate(zero);
    return QString::fromUtf8(script);
}

} // namespace

IOS6MessageDb::IOS6MessageDb(const QDir &folder, const QString &mcc, bool upgradeSchema)
    : m_folder(folder)
    , m_fileRelayDir(folder.absoluteFilePath("file-relay"))
    , m_attachmentRelayDir(m_fileRelayDir)
    , m_contacts(folder, mcc)
    , m_recycle(folder.absoluteFilePath("recycle.db"))
    , m_countries(mcc)
    , m_dbPath(m_fileRelayDir.absoluteFilePath("var/mobile/Library/SMS/sms.db"))
    , m_upgradeSchema(upgradeSchema)
{
    initLocalMsgDbResource();
}

IOS6MessageDb::~IOS6MessageDb()
{
    // The connection closes after the writer's last rows, never under them.
    setWritesInBackground(false);
}

void IOS6MessageDb::open()
{
    if (m_db)
        return;
    m_readStoppedAtDamage = false;
    try {
        openOrCreate();
        sqlite3_create_function_v2(m_db, "delete_attachment_path", 1, SQLITE_ANY, nullptr,
                                   sqlFunctionDeleteAttachmentPath, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(m_db, "before_delete_attachment_path", 2, SQLITE_ANY, nullptr,
                                   sqlFunctionBeforeDeleteAttachmentPath, nullptr, nullptr, nullptr);
        loadTableSql();
    } catch (...) {
        // A half-opened connection would make every later call skip the opening.
        close();
        throw;
    }
}

void IOS6MessageDb::openOrCreate()
{
    if (QFile::exists(m_dbPath)) {
        openThrow(m_dbPath, 2);
        if (m_upgradeSchema)
            upgrade();
        return;
    }
    QDir().mkpath(QFileInfo(m_dbPath).absolutePath());
    // The script has every column: a new file needs no upgrade.
    createDatabaseFromScript(m_dbPath, readLocalDdl(), "create IOS6MessageDb error. %1");
    openThrow(m_dbPath, 2);
}

void IOS6MessageDb::upgrade()
{
    // One transaction: an upgrade that fails half-way leaves the file as it was.
    QString error;
    if (exec("BEGIN", error) != 0)
        throw std::runtime_error(QString("IOS6MessageDb::upgrade, cannot begin: %1").arg(error).toUtf8().constData());
    try {
        const auto run = [this](const UpgradeStep &step) {
            QString error;
            if (exec(QString::fromLatin1(step.sql), error) != 0) {
                throw std::runtime_error(QString("line:%1, sql:%2, error:%3")
                                             .arg(QString::number(step.line), QString::fromLatin1(step.sql), error)
                                             .toUtf8()
                                             .constData());
            }
        };
        if (!tbInfo("chat").contains("group_id"))
            run(chatGroupIdUpgrade);
        const QHash<QString, _SqliteCol> messageColumns = tbInfo("message");
        for (const UpgradeStep &step : messageUpgrades) {
            if (messageColumns.contains(QString::fromLatin1(step.column)))
                continue;
            run(step);
            if (qstrcmp(step.column, "logic_hash") == 0)
                run(logicHashIndexUpgrade);
        }
        if (exec("COMMIT", error) != 0)
            throw std::runtime_error(QString("IOS6MessageDb::upgrade, cannot commit: %1").arg(error).toUtf8().constData());
    } catch (...) {
        rollbackTran();
        throw;
    }
}

void IOS6MessageDb::loadTableSql()
{
    // Loaded afresh at each opening, so that the map describes the file that is
    // open now (setDbPath may have pointed the object at another one).
    QHash<QString, QString> tables;
    Sqlite3Cursor cursor = queryThrow("select * from sqlite_master where type='table'");
    while (cursor.moveNext())
        tables.insert(cursor.getText("name"), cursor.getText("sql"));
    m_tableSql = tables;
    // Asked once per message read or written: found here, not by a search
    // of the CREATE text on each call.
    m_declaresItemType = declares("message", "item_type");
    m_declaresLogicHash = declares("message", "logic_hash");
    m_chatDeclaresLast = declares("chat", "_last INTEGER", Qt::CaseInsensitive);
    m_messageColumnWritten.clear();
    m_messageInsertText.clear();
    // Rows kept for another opening are not this file's, nor are its ids.
    m_queuedRows = 0;
    m_queuedValues.clear();
    m_queuedChatJoins.clear();
    m_handedRows.clear();
    m_nextMessageId = 0;
}

bool IOS6MessageDb::declares(const QString &table, const QString &text, Qt::CaseSensitivity cs) const
{
    return m_tableSql.value(table).contains(text, cs);
}

bool IOS6MessageDb::hasItemTypeColumn() const
{
    return m_declaresItemType;
}

// ---- readers ----

bool IOS6MessageDb::nextReadableRow(Sqlite3Cursor &cursor)
{
    try {
        return cursor.moveNext();
    } catch (const std::exception &e) {
        // A phone's copy may be damaged past the rows it still gives; the
        // statement has ended, and what was read before stays read.
        if ((sqlite3_errcode(m_db) & 0xff) != SQLITE_CORRUPT)
            throw;
        qWarning("IOS6MessageDb, reading stopped at damage: %s", e.what());
        m_readStoppedAtDamage = true;
        return false;
    }
}

void IOS6MessageDb::chats(MsgDataPtr &data)
{
    open();
    MsgData *d = data.data();
    m_absentHandles.clear();
    openContacts();
    const QSet<qint64> readBefore = chatsReadBefore(d);
    readChatRows(d);
    if (!m_chatDeclaresLast)
        readChatLastDates(d, readBefore);
    readChatHandles(d);
    looseChats(d);
}

void IOS6MessageDb::openContacts()
{
    try {
        m_contacts.open();
    } catch (const std::exception &) {
        // Without the contacts cache the numbers are shown without names.
    }
}

void IOS6MessageDb::readChatRows(MsgData *d)
{
    Sqlite3Cursor cursor = queryThrow("select * from chat");
    while (nextReadableRow(cursor)) {
        const qint64 rowid = cursor.getInt64("rowid");
        if (d->chats.contains(rowid))
            continue;
        auto *chat = new _MsgChat();
        chat->rowid = rowid;
        chat->guid = cursor.getText("guid");
        chat->style = cursor.getInt("style");
        chat->state = cursor.getInt("state");
        chat->account_id = cursor.getText("account_id");
        chat->properties = cursor.getBlob("properties");
        chat->chat_identifier = cursor.getText("chat_identifier");
        chat->service_name = cursor.getText("service_name");
        chat->room_name = cursor.getText("room_name");
        chat->account_login = cursor.getText("account_login");
        chat->is_archived = cursor.getInt("is_archived");
        chat->last_addressed_handle = cursor.getText("last_addressed_handle");
        chat->display_name = cursor.getText("display_name");
        chat->_last = phoneDateSeconds(cursor.getInt64("_last"));
        chat->group_id = cursor.getText("group_id");
        d->putChat(chat);
    }
}

void IOS6MessageDb::readChatLastDates(MsgData *d, const QSet<qint64> &readBefore)
{
    Sqlite3Cursor cursor = queryThrow(
        "select chat_id, max(date) as last from ( select cm.chat_id, m.date from chat_message_join as cm "
        "inner join message as m on cm.message_id=m.rowid ) as tmp group by chat_id");
    while (nextReadableRow(cursor)) {
        _MsgChat *chat = d->chat(cursor.getInt64("chat_id"));
        if (chat)
            setNewestDate(chat, phoneDateSeconds(cursor.getInt64("last")), readBefore);
    }
}

void IOS6MessageDb::readChatHandles(MsgData *d)
{
    Sqlite3Cursor cursor =
        queryThrow("select j.chat_id, h.* from chat_handle_join as j inner join handle as h on j.handle_id = h.rowid");
    while (nextReadableRow(cursor)) {
        _MsgHandle *handle = readHandle(d, cursor);
        const qint64 hid = handle->rowid;
        _MsgChat *chat = d->chat(cursor.getInt64("chat_id"));
        if (chat)
            chat->handles.insert(QString::number(hid), handle);
    }
}

_MsgHandle *IOS6MessageDb::readHandle(MsgData *d, const Sqlite3Cursor &cursor)
{
    const qint64 hid = cursor.getInt64("rowid");
    if (_MsgHandle *known = d->handle(hid))
        return known;
    auto *handle = new _MsgHandle();
    handle->rowid = hid;
    handle->id = cursor.getText("id");
    handle->country = cursor.getText("country");
    handle->service = cursor.getText("service");
    handle->uncanonicalized_id = cursor.getText("uncanonicalized_id");
    handle->_ct_name = cursor.getText("_ct_name");
    handle->_photo = cursor.getBlob("_photo");
    d->putHandle(handle);
    // The number is read in the phone's country where the row names none;
    // country itself stays as read, for the writers.
    handle->id = m_countries.normalizedAddress(handle->country, handle->id);
    if (m_contacts.isOpen()) {
        try {
            const ContactPerson person = m_contacts.findByNumber(handle->id);
            handle->_ct_name = m_contacts.personName(person);
            handle->_photo = person.photo;
        } catch (const std::exception &e) {
            qWarning("%s", QString("IOS6MessageDb::chats, IOSContactsMemDb error. %1")
                               .arg(QString::fromUtf8(e.what()))
                               .toUtf8()
                               .constData());
        }
    }
    return handle;
}

Sqlite3Sql IOS6MessageDb::looseMessageSql(const char *columns) const
{
    // iOS 6 keys chat_message_join by (chat_id, message_id) only: a correlated
    // "not exists" would scan the join table once per message there, while
    // SQLite builds the set of an uncorrelated "not in" once. NULL ids are
    // left out of that set, as "not in" over a NULL is never true; they join
    // no message either way.
    Sqlite3Sql sql(QStringLiteral("select %1 from message as m where m.rowid not in (select j.message_id from "
                                  "chat_message_join as j where j.message_id is not null)")
                       .arg(QLatin1String(columns)));
    if (hasItemTypeColumn())
        sql.appendSql(" and m.item_type <> 4");
    return sql;
}

IOS6MessageDb::LooseChatIndex IOS6MessageDb::looseChatIndex(const MsgData *d)
{
    // In ascending id order, each key keeps the first chat that has it.
    LooseChatIndex index;
    for (_MsgChat *chat : d->chatList()) {
        if (chat->handles.size() == 1 && !index.byHandle.contains(chat->handles.constBegin().value()))
            index.byHandle.insert(chat->handles.constBegin().value(), chat);
        if (chat->rowid <= kMadeUpUnaddressedFirstId && !index.unaddressedByIdentifier.contains(chat->chat_identifier))
            index.unaddressedByIdentifier.insert(chat->chat_identifier, chat);
    }
    return index;
}

_MsgChat *IOS6MessageDb::chatForLooseMessage(MsgData *d, LooseChatIndex &index, qint64 handleId,
                                             const QString &service)
{
    _MsgHandle *handle = handleOfRow(d, handleId);

    const QString identifier = handle ? handle->id : QStringLiteral("unknown%1").arg(QString::number(handleId));
    // The handle's own one-to-one conversation, or the made-up one of an earlier call.
    if (_MsgChat *known = handle ? index.byHandle.value(handle) : index.unaddressedByIdentifier.value(identifier))
        return known;

    // A made-up id is one that neither hash holds, so no record is displaced.
    qint64 id = handle ? kMadeUpAddressedFirstId : kMadeUpUnaddressedFirstId;
    while (d->chats.contains(id) || d->handles.contains(id))
        --id;
    if (handle && id < kMadeUpAddressedLastId)
        throw std::runtime_error("IOS6MessageDb::chatForLooseMessage, no free id left for a made-up conversation.");

    auto *chat = new _MsgChat();
    chat->rowid = id;
    chat->service_name = service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0 ? QStringLiteral("iMessage")
                                                                                              : QStringLiteral("SMS");
    chat->guid = QStringLiteral("%1;-;%2").arg(chat->service_name, identifier);
    chat->chat_identifier = identifier;
    if (handle)
        chat->handles.insert(QString::number(handle->rowid), handle);
    d->putChat(chat);
    // The new chat is the only one of its key: no chat had it before.
    if (handle)
        index.byHandle.insert(handle, chat);
    else
        index.unaddressedByIdentifier.insert(identifier, chat);
    return chat;
}

void IOS6MessageDb::looseChats(MsgData *d)
{
    LooseChatIndex index = looseChatIndex(d);
    Sqlite3Cursor cursor = queryThrow(looseMessageSql("m.handle_id, m.service, m.date"));
    while (nextReadableRow(cursor)) {
        _MsgChat *chat = chatForLooseMessage(d, index, cursor.getInt64("handle_id"), cursor.getText("service"));
        chat->_last = qMax(chat->_last, phoneDateSeconds(cursor.getInt64("date")));
    }
}

IOS6MessageDb::MessagePositions::MessagePositions(const Sqlite3Cursor &cursor)
    : rowid(cursor.columnIndex(QStringLiteral("rowid")))
    , chatId(cursor.columnIndex(QStringLiteral("chat_id")))
    , handleId(cursor.columnIndex(QStringLiteral("handle_id")))
    , service(cursor.columnIndex(QStringLiteral("service")))
    , date(cursor.columnIndex(QStringLiteral("date")))
    , itemType(cursor.columnIndex(QStringLiteral("item_type")))
{
    const QVector<MessageColumn> &columns = MessageColumns::all();
    fields.reserve(columns.size());
    lastTexts.resize(columns.size());
    for (const MessageColumn &column : columns)
        fields.append(cursor.columnIndex(QString::fromLatin1(column.name)));
}

_MsgMessage *IOS6MessageDb::readMessage(MsgData *d, const Sqlite3Cursor &cursor, MessagePositions &at)
{
    const qint64 rowid = cursor.getInt64(at.rowid);
    _MsgMessage *message = d->message(rowid);
    if (!message) {
        message = new _MsgMessage();
        message->rowid = rowid;
        message->key = rowid;
        d->putMessage(message);
        // A column the table lacks reads 0 or empty.
        const QVector<MessageColumn> &columns = MessageColumns::all();
        for (int i = 0; i < columns.size(); ++i)
            columns.at(i).read(*message, cursor, at.fields.at(i), &at.lastTexts[i]);
        linkHandles(d, message);
        message->completeRow();
        return message;
    }
    linkHandles(d, message);
    return message;
}

void IOS6MessageDb::linkHandles(MsgData *d, _MsgMessage *message)
{
    // The message keeps its own country, NULL or '' too: the writers give
    // back what was read. A handle that no chat lists is read here, and
    // stays out of the chat's participants.
    if (_MsgHandle *handle = handleOfRow(d, message->handle_id))
        message->handle = handle;
    const int otherHandle = message->traits().other_handle;
    if (otherHandle > 0) {
        if (_MsgHandle *other = handleOfRow(d, otherHandle))
            message->otherHandle = other;
    }
}

_MsgHandle *IOS6MessageDb::handleOfRow(MsgData *d, qint64 hid)
{
    if (_MsgHandle *known = d->handle(hid))
        return known;
    // A phone keeps a handle while a message names it, also after it has
    // left every chat's participants.
    if (hid <= 0 || m_absentHandles.contains(hid))
        return nullptr;
    Sqlite3Cursor cursor = queryThrow(Sqlite3Sql("select * from handle where rowid=?").addInt64Param(hid));
    if (nextReadableRow(cursor))
        return readHandle(d, cursor);
    m_absentHandles.insert(hid);
    return nullptr;
}

bool IOS6MessageDb::handleAddressOfRow(qint64 hid, QString &address)
{
    open();
    Sqlite3Cursor cursor = queryThrow(Sqlite3Sql("select id, country from handle where rowid=?").addInt64Param(hid));
    if (!nextReadableRow(cursor))
        return false;
    address = m_countries.normalizedAddress(cursor.getText("country"), cursor.getText("id"));
    return true;
}

namespace {

// The newest date of a chat's message rows, as SQL's max() gives it: NULL
// dates are passed over, and a chat with only NULL ones reads 0.
struct NewestDate
{
    bool known = false;
    qint64 value = 0;
};

} // namespace

void IOS6MessageDb::messages(MsgDataPtr &data, qint64 chatId)
{
    open();
    MsgData *d = data.data();
    m_absentHandles.clear();
    // Reading all chats, the chats' newest dates come from the message rows
    // read here rather than from a pass of their own over the message table.
    const bool datesFromRows = chatId <= 0 && !m_chatDeclaresLast;
    const QSet<qint64> readBefore = chatsReadBefore(d);
    if (datesFromRows) {
        openContacts();
        readChatRows(d);
        readChatHandles(d);
    } else {
        chats(data);
    }

    // Rows whose item_type is 4 (or NULL) are passed over here rather than
    // in the join, so that their dates still count for their chat.
    Sqlite3Sql messageSql("select j.chat_id, m.* from chat_message_join as j inner join message as m "
                          "on j.message_id = m.rowid");
    if (chatId > 0)
        messageSql.appendSql(" and j.chat_id=?").addInt64Param(chatId);
    Sqlite3Cursor cursor = queryThrow(messageSql);
    MessagePositions joined(cursor);
    // A file whose CREATE text names item_type only inside another column's
    // name has no such column to test.
    const bool testsItemType = hasItemTypeColumn() && joined.itemType >= 0;
    QHash<qint64, NewestDate> newest;
    QVector<_MsgMessage *> joinedMessages;
    while (nextReadableRow(cursor)) {
        const qint64 chatRow = cursor.getInt64(joined.chatId);
        if (datesFromRows) {
            NewestDate &date = newest[chatRow];
            const qint64 value = cursor.getInt64(joined.date);
            if (!cursor.isNull(joined.date) && (!date.known || value > date.value))
                date = NewestDate{true, value};
        }
        if (testsItemType && (cursor.isNull(joined.itemType) || cursor.getInt64(joined.itemType) == 4))
            continue;
        _MsgMessage *message = readMessage(d, cursor, joined);
        joinedMessages.append(message);
        if (_MsgChat *chat = d->chat(chatRow)) {
            message->chat = chat;
            chat->messages.insert(message->rowid, message);
        }
    }
    for (auto it = newest.constBegin(); it != newest.constEnd(); ++it) {
        if (_MsgChat *chat = d->chat(it.key()))
            setNewestDate(chat, phoneDateSeconds(it.value().value), readBefore);
    }

    // The loose rows make their chats here, as looseChats() would have made
    // them before the joined rows; a handle that only they read is then
    // linked to the joined messages that name it too.
    const int handlesBefore = d->handles.size();
    LooseChatIndex index = looseChatIndex(d);
    cursor = queryThrow(looseMessageSql("m.*"));
    MessagePositions loose(cursor);
    while (nextReadableRow(cursor)) {
        // The chat first: it reads a handle that no chat lists.
        _MsgChat *chat =
            chatForLooseMessage(d, index, cursor.getInt64(loose.handleId), cursor.getText(loose.service));
        // As looseChats() sets it: after the joined rows' dates.
        chat->_last = qMax(chat->_last, phoneDateSeconds(cursor.getInt64(loose.date)));
        if (chatId > 0 && chat->rowid != chatId)
            continue;
        _MsgMessage *message = readMessage(d, cursor, loose);
        message->chat = chat;
        chat->messages.insert(message->rowid, message);
    }
    if (d->handles.size() != handlesBefore) {
        for (_MsgMessage *message : qAsConst(joinedMessages))
            linkHandles(d, message);
    }

    // Joined to a chat only to pick one: a loose message has no chat row.
    Sqlite3Sql attachmentSql("select ma.message_id, ma.attachment_id, a.* from message_attachment_join "
                             "as ma inner join attachment as a on ma.attachment_id=a.rowid");
    if (chatId > 0) {
        attachmentSql.appendSql(" inner join chat_message_join as cm on ma.message_id=cm.message_id and cm.chat_id=?")
            .addInt64Param(chatId);
    }
    cursor = queryThrow(attachmentSql);
    while (nextReadableRow(cursor)) {
        const qint64 aid = cursor.getInt64("attachment_id");
        _MsgAttachment *attachment = d->attachment(aid);
        if (!attachment) {
            attachment = new _MsgAttachment();
            attachment->rowid = aid; // the join matched it on the attachment's ROWID
            attachment->total_bytes = cursor.getInt64("total_bytes");
            attachment->guid = cursor.getText("guid");
            attachment->filename = cursor.getText("filename");
            attachment->uti = cursor.getText("uti");
            attachment->mime_type = cursor.getText("mime_type");
            attachment->transfer_name = cursor.getText("transfer_name");
            attachment->created_date = phoneDateSeconds(cursor.getInt64("created_date"));
            attachment->start_date = phoneDateSeconds(cursor.getInt64("start_date"));
            attachment->transfer_state = cursor.getInt("transfer_state");
            attachment->is_outgoing = cursor.getInt("is_outgoing");
            attachment->user_info = cursor.getBlob("user_info");
            d->putAttachment(attachment);
        }
        if (!attachment->filename.isEmpty()) {
            attachment->localPath = attachmentLocalPath(m_attachmentRelayDir, attachment->filename);
            attachment->localFolder = m_attachmentRelayDir.absolutePath();
        }
        if (_MsgMessage *message = d->message(cursor.getInt64("message_id")))
            message->attachments.insert(QString::number(aid), attachment);
    }
}

// ---- lookups and join rows ----

namespace {

qint64 firstRowid(Sqlite3Cursor cursor)
{
    return cursor.moveNext() ? cursor.getInt64("rowid") : 0;
}

} // namespace

qint64 IOS6MessageDb::messageIdByGuid(const QString &guid)
{
    open();
    flushMessageWrites();
    return firstRowid(
        queryCachedThrow(Sqlite3Sql(QStringLiteral("select rowid from message where guid=?")).addTextParam(guid)));
}

qint64 IOS6MessageDb::chatIdByGuid(const QString &guid)
{
    open();
    return firstRowid(
        queryCachedThrow(Sqlite3Sql(QStringLiteral("select rowid from chat where guid=?")).addTextParam(guid)));
}

qint64 IOS6MessageDb::attachmentIdByGuid(const _MsgAttachment *attachment)
{
    open();
    return firstRowid(
        queryCachedThrow(Sqlite3Sql(QStringLiteral("select rowid from attachment where guid=?"))
                             .addTextParam(attachment->guid)));
}

qint64 IOS6MessageDb::handleIdOf(const _MsgHandle *handle)
{
    open();
    return firstRowid(queryCachedThrow(
        Sqlite3Sql(QStringLiteral("select rowid from handle where id=? and service=?"))
            .addTextParam(handle->id)
            .addTextParam(handle->service)));
}

qint64 IOS6MessageDb::messageIdByLogicHash(const _MsgMessage *message)
{
    open();
    return m_declaresLogicHash ? messageIdByLogicHash(message->logicHash()) : 0;
}

qint64 IOS6MessageDb::messageIdByLogicHash(const QString &logicHash)
{
    open();
    flushMessageWrites();
    if (!m_declaresLogicHash)
        return 0;
    return firstRowid(queryCachedThrow(
        Sqlite3Sql(QStringLiteral("select rowid from message where logic_hash=?")).addTextParam(logicHash)));
}

bool IOS6MessageDb::hasChatHandle(qint64 chatId, qint64 handleId)
{
    open();
    Sqlite3Cursor cursor = queryCachedThrow(
        Sqlite3Sql(QStringLiteral("select 1 from chat_handle_join where chat_id=? and handle_id=?"))
            .addInt64Param(chatId)
            .addInt64Param(handleId));
    return cursor.moveNext();
}

void IOS6MessageDb::addChatHandle(qint64 chatId, qint64 handleId)
{
    open();
    flushMessageWrites();
    executeCachedThrow(Sqlite3Sql(QStringLiteral("replace into chat_handle_join(chat_id,handle_id) values(?,?)"))
                     .addInt64Param(chatId)
                     .addInt64Param(handleId));
}

void IOS6MessageDb::addChatMessage(qint64 chatId, qint64 messageId)
{
    open();
    m_queuedChatJoins << chatId << messageId;
    if (!m_queueMessageWrites)
        flushMessageWrites();
    else if (m_queuedChatJoins.size() == 2 * kChatJoinsPerStatement)
        passOnMessageWrites();
}

void IOS6MessageDb::addMessageAttachment(qint64 messageId, qint64 attachmentId)
{
    open();
    flushMessageWrites();
    executeCachedThrow(
        Sqlite3Sql(QStringLiteral("replace into message_attachment_join(message_id,attachment_id) values(?,?)"))
                     .addInt64Param(messageId)
                     .addInt64Param(attachmentId));
}

void IOS6MessageDb::setLastAddressedHandle(qint64 chatId, const QString &handle)
{
    open();
    flushMessageWrites();
    executeCachedThrow(
        Sqlite3Sql(QStringLiteral("update chat set last_addressed_handle=? where rowid=?"))
            .addTextParam(handle)
            .addInt64Param(chatId));
}

void IOS6MessageDb::updateChatLast(qint64 chatId, int date)
{
    open();
    flushMessageWrites();
    if (!m_chatDeclaresLast)
        return;
    const qint64 stored = phoneDateStored(date, writtenDateUnits().chatNanoseconds);
    executeCachedThrow(Sqlite3Sql(QStringLiteral("update chat set _last=? where rowid=? and _last < ?"))
                           .addInt64Param(stored)
                           .addInt64Param(chatId)
                           .addInt64Param(stored));
}

// Table and column names are this program's own constants, never outside text.
bool IOS6MessageDb::holdsNanosecondDate(const char *table, std::initializer_list<const char *> columns)
{
    QSet<QString> present;
    Sqlite3Cursor info = queryThrow(QString("pragma table_info(\"%1\")").arg(QLatin1String(table)));
    while (info.moveNext())
        present.insert(info.getText("name").toLower());
    QStringList beyond;
    for (const char *column : columns) {
        if (present.contains(QLatin1String(column)))
            beyond << QString("\"%1\" > ? or \"%1\" < ?").arg(QLatin1String(column));
    }
    if (beyond.isEmpty())
        return false;
    Sqlite3Sql sql(QString("select 1 from \"%1\" where %2 limit 1").arg(QLatin1String(table), beyond.join(" or ")));
    // The line isNanosecondDate() draws, either way.
    for (int i = 0; i < beyond.size(); ++i)
        sql.addInt64Param(kNanosecondDatesFrom).addInt64Param(-kNanosecondDatesFrom);
    return queryThrow(sql).moveNext();
}

IOS6MessageDb::DateUnits IOS6MessageDb::storedDateUnits()
{
    open();
    DateUnits units;
    units.messageNanoseconds = holdsNanosecondDate("message", {"date", "date_read", "date_delivered", "date_played"});
    units.attachmentNanoseconds = holdsNanosecondDate("attachment", {"created_date", "start_date"});
    units.chatNanoseconds = holdsNanosecondDate("chat", {"_last"});
    return units;
}

void IOS6MessageDb::setDateUnits(const DateUnits &units)
{
    m_dateUnits = units;
    m_dateUnitsKnown = true;
}

const IOS6MessageDb::DateUnits &IOS6MessageDb::writtenDateUnits()
{
    // New rows follow the units the file already uses, unless a caller set them.
    if (!m_dateUnitsKnown)
        setDateUnits(storedDateUnits());
    return m_dateUnits;
}

// ---- row writers ----

qint64 IOS6MessageDb::insertHandle(const _MsgHandle *handle)
{
    open();
    flushMessageWrites();
    Sqlite3Row row;
    // Texts and blobs as read, NULL apart from empty; id and service are NOT NULL.
    row["id"] = handle->id;
    row["country"] = asRead(handle->country);
    row["service"] = handle->service;
    row["uncanonicalized_id"] = asRead(handle->uncanonicalized_id);
    if (declares("handle", "_ct_name TEXT", Qt::CaseInsensitive))
        row["_ct_name"] = asRead(handle->_ct_name);
    if (declares("handle", "_photo BLOB", Qt::CaseInsensitive))
        row["_photo"] = asRead(handle->_photo);
    return insertRow(row, "handle");
}

qint64 IOS6MessageDb::insertMessage(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId,
                                    const QString &logicHash)
{
    return insertMessageRow(message, handleId, otherHandleId, logicHash.toUtf8());
}

qint64 IOS6MessageDb::insertMessage(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId,
                                    const MsgDigest &logicHash)
{
    return insertMessageRow(message, handleId, otherHandleId, logicHash.toHexBytes());
}

qint64 IOS6MessageDb::insertMessageRow(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId,
                                       const QByteArray &logicHash)
{
    open();
    if (m_messageColumnWritten.isEmpty())
        loadMessageWriteShape();
    quint64 shape = 0;
    const int first = m_queuedValues.size();
    messageRowValues(message, handleId, otherHandleId, logicHash, &shape);
    if (!m_queueMessageWrites) {
        writeMessageRows(shape, 1);
        return lastInsertId();
    }
    // The rows of one statement bind the same columns.
    if (m_queuedRows > 0 && shape != m_queuedShape) {
        QVector<BoundValue> row = m_queuedValues.mid(first);
        m_queuedValues.resize(first);
        passOnMessageWrites();
        m_queuedValues = row;
    }
    m_queuedShape = shape;
    ++m_queuedRows;
    if (m_nextMessageId == 0) {
        // The first row tells where the ids go on from.
        writeMessageRows(shape, 1);
        m_nextMessageId = lastInsertId() + 1;
        return lastInsertId();
    }
    const qint64 id = m_nextMessageId++;
    if (m_queuedRows == m_messageRowsPerStatement)
        passOnMessageWrites();
    return id;
}

void IOS6MessageDb::setWritesInBackground(bool on)
{
    if (on && !m_writer) {
        m_writer.reset(new JobThread);
    } else if (!on && m_writer) {
        // Idle before it goes: a job of its own reads m_writer.
        m_writer->waitQuietly();
        m_writer.reset();
    }
}

void IOS6MessageDb::settleWrites(bool rethrow) const
{
    if (!m_writer || m_writer->isOwnThread())
        return;
    if (rethrow)
        m_writer->wait();
    else
        m_writer->waitQuietly();
}

void IOS6MessageDb::setQueuedMessageWrites(bool on)
{
    if (!on)
        setWritesInBackground(false);
    m_queueMessageWrites = on;
    m_queuedRows = 0;
    m_queuedValues.clear();
    m_queuedChatJoins.clear();
    m_handedRows.clear();
    m_nextMessageId = 0;
}

void IOS6MessageDb::flushMessageWrites()
{
    // The writer's rows first; the rest are written here, with no hand-over
    // to wait for: a lookup between two messages costs no thread switch.
    settleWrites(true);
    handOverQueuedRows();
    writeHandedRows();
}

void IOS6MessageDb::passOnMessageWrites()
{
    handOverQueuedRows();
    if (!m_writer) {
        writeHandedRows();
        return;
    }
    // Several statements to a job: each job costs the two threads a wake-up.
    if (m_handedRows.size() < kStatementsPerJob)
        return;
    QVector<KeptRows> job;
    job.swap(m_handedRows);
    m_writer->post([this, job] {
        for (const KeptRows &kept : job)
            writeKeptRows(kept);
    });
}

void IOS6MessageDb::handOverQueuedRows()
{
    if (m_queuedRows == 0 && m_queuedChatJoins.isEmpty())
        return;
    KeptRows kept;
    kept.shape = m_queuedShape;
    kept.rows = m_queuedRows;
    kept.lastId = m_nextMessageId - 1;
    kept.values.swap(m_queuedValues);
    kept.joins.swap(m_queuedChatJoins);
    m_queuedRows = 0;
    m_handedRows.append(kept);
}

void IOS6MessageDb::writeHandedRows()
{
    QVector<KeptRows> rows;
    rows.swap(m_handedRows);
    for (const KeptRows &kept : qAsConst(rows))
        writeKeptRows(kept);
    // The array's room serves the next rows.
    if (rows.size() == 1 && m_queuedValues.capacity() == 0) {
        rows[0].values.clear();
        m_queuedValues.swap(rows[0].values);
    }
}

void IOS6MessageDb::writeKeptRows(const KeptRows &kept)
{
    if (kept.rows > 0) {
        runMessageRows(kept.shape, kept.rows, kept.values);
        // A table's new rows take the ids after its highest one, one by one,
        // as the ids handed out foresaw.
        if (lastInsertId() != kept.lastId)
            throw std::logic_error("IOS6MessageDb::flushMessageWrites, the message rows got other ids than foreseen");
    }
    const QVector<qint64> &joins = kept.joins;
    const int perStatement = qBound(1, sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) / 2, kChatJoinsPerStatement);
    for (int at = 0; at < joins.size(); at += 2 * perStatement) {
        const int count = qMin(perStatement, (joins.size() - at) / 2);
        Sqlite3Stmt &statement = cachedUnboundThrow(chatJoinInsertText(count));
        statement.rebindStart();
        for (int k = 0; k < 2 * count; ++k)
            statement.bindInt64(k + 1, joins.at(at + k));
        while (statement.step()) {
        }
    }
}

void IOS6MessageDb::messageRowValues(const _MsgMessage *message, qint64 handleId, qint64 otherHandleId,
                                     const QByteArray &logicHash, quint64 *shape)
{
    const QVector<MessageColumn> &columns = MessageColumns::all();
    const bool messageNanoseconds = writtenDateUnits().messageNanoseconds;
    // The statement text depends only on which columns get a value (a bit
    // each, and one for the logic hash); a column left out takes the
    // table's default, as a NULL bound would not.
    Q_ASSERT(columns.size() < 64);
    if (m_queuedValues.capacity() < (m_queuedRows + 1) * 64)
        m_queuedValues.reserve(m_messageRowsPerStatement * 64);
    // Once a row of this opening bound a column, every later row binds it
    // too, so that rows share a statement.
    const auto bind = [&](int column, BoundValue::Type type) -> BoundValue & {
        const quint64 bit = quint64(1) << column;
        *shape |= bit;
        m_columnsBound |= bit;
        m_queuedValues.append(BoundValue{type, 0, QByteArray()});
        return m_queuedValues.last();
    };
    // An integer equal to the column's integer default is stored the same
    // whether bound or left out, and so is a NULL where the default is NULL.
    // Left out, most of a message's integers and NULLs cost nothing.
    const auto bindInteger = [&](int column, qint64 value) {
        if (!(m_columnsBound & (quint64(1) << column)) && m_messageHasIntegerDefault.testBit(column)
            && value == m_messageIntegerDefault.at(column))
            return;
        bind(column, BoundValue::Integer).integer = value;
    };
    const auto bindNull = [&](int column) {
        if (!(m_columnsBound & (quint64(1) << column)) && m_messageDefaultsNull.testBit(column))
            return;
        bind(column, BoundValue::Null);
    };
    for (int i = 0; i < columns.size(); ++i) {
        const MessageColumn &column = columns.at(i);
        if (!m_messageColumnWritten.testBit(i))
            continue;
        if (i == m_handleIdColumn) {
            bind(i, BoundValue::Integer).integer = handleId;
        } else if (i == m_otherHandleColumn) {
            // Without one, the column's default.
            if (otherHandleId > 0)
                bindInteger(i, otherHandleId);
            else if (m_messageHasIntegerDefault.testBit(i))
                bindInteger(i, m_messageIntegerDefault.at(i));
        } else if (column.textField == &_MsgMessage::text) {
            const QString text = message->writtenText();
            // Left out, the column is NULL: the phone's text column has no default.
            if (!text.isNull())
                bind(i, BoundValue::Text).bytes = text.toUtf8();
        } else if (column.kind == MessageColumn::Text) {
            // As read: NULL stays NULL and an empty text stays empty.
            const QString &value = column.textValue(*message);
            if (value.isNull())
                bindNull(i);
            else
                bind(i, BoundValue::Text).bytes = columnTextBytes(i, value);
        } else if (column.kind == MessageColumn::Bytes) {
            const QByteArray value = message->attributedBody();
            if (value.isNull())
                bindNull(i);
            else
                bind(i, BoundValue::Blob).bytes = value; // a zero-length blob stays one
        } else if (column.kind == MessageColumn::Guid) {
            const MsgGuid &guid = message->*column.guidField;
            // Left out, the column is NULL as the phone had it; bound, a null
            // text would be stored as an empty one.
            if (!guid.isNull() || (column.flags & MessageColumn::NotNull))
                bind(i, BoundValue::Text).bytes = guid.toUtf8();
        } else if (column.integerIsNull(*message)) {
            // Read as NULL, held as 0: bound where the default is not NULL.
            bindNull(i);
        } else if (column.kind == MessageColumn::Date) {
            bind(i, BoundValue::Integer).integer = phoneDateStored(column.intValue(*message), messageNanoseconds);
        } else {
            bindInteger(i, column.kind == MessageColumn::Int64 ? message->*column.int64Field
                                                              : qint64(column.intValue(*message)));
        }
    }
    if (m_hasLogicHash)
        bind(columns.size(), BoundValue::Text).bytes = logicHash.isEmpty() ? message->logicDigest().toHexBytes() : logicHash;
}

QByteArray IOS6MessageDb::columnTextBytes(int column, const QString &value)
{
    if (m_lastColumnText.size() <= column)
        m_lastColumnText.resize(column + 1);
    QPair<QString, QByteArray> &last = m_lastColumnText[column];
    if (last.first.isNull() || last.first != value) {
        last.first = value;
        last.second = value.toUtf8();
    }
    return last.second;
}

void IOS6MessageDb::writeMessageRows(quint64 shape, int rows)
{
    // The writer thread's rows first: the statement texts are shared with it.
    settleWrites(true);
    QVector<BoundValue> values;
    values.swap(m_queuedValues);
    m_queuedRows = 0;
    runMessageRows(shape, rows, values);
    // The array's room serves the next rows.
    values.clear();
    m_queuedValues.swap(values);
}

void IOS6MessageDb::runMessageRows(quint64 shape, int rows, const QVector<BoundValue> &values)
{
    Sqlite3Stmt &statement = cachedUnboundThrow(messageInsertText(shape, rows));
    statement.rebindStart();
    for (int k = 0; k < values.size(); ++k) {
        const BoundValue &value = values.at(k);
        switch (value.type) {
        case BoundValue::Null:
            statement.bindNull(k + 1);
            break;
        case BoundValue::Integer:
            statement.bindInt64(k + 1, value.integer);
            break;
        case BoundValue::Text:
            statement.bindText(k + 1, value.bytes);
            break;
        case BoundValue::Blob:
            statement.bindBlob(k + 1, value.bytes);
            break;
        }
    }
    while (statement.step()) {
    }
}

const QString &IOS6MessageDb::chatJoinInsertText(int rows)
{
    QString &text = m_chatJoinInsertText[rows];
    if (text.isEmpty()) {
        text = QStringLiteral("replace into chat_message_join(chat_id,message_id) values(?,?)");
        for (int k = 1; k < rows; ++k)
            text += QStringLiteral(",(?,?)");
    }
    return text;
}

const QString &IOS6MessageDb::messageInsertText(quint64 shape, int rows)
{
    QString &text = m_messageInsertText[qMakePair(shape, rows)];
    if (text.isEmpty()) {
        const QVector<MessageColumn> &columns = MessageColumns::all();
        QStringList names, marks;
        for (int i = 0; i < columns.size(); ++i) {
            if (shape & (quint64(1) << i)) {
                names.append(Sqlite3Sql::quoteIdentifier(QString::fromLatin1(columns.at(i).name)));
                marks.append(QStringLiteral("?"));
            }
        }
        if (shape & (quint64(1) << columns.size())) {
            names.append(Sqlite3Sql::quoteIdentifier(QStringLiteral("logic_hash")));
            marks.append(QStringLiteral("?"));
        }
        const QString row = QStringLiteral("(%1)").arg(marks.join(','));
        QStringList values;
        for (int k = 0; k < rows; ++k)
            values.append(row);
        // A statement of several rows that fails keeps the rows before the
        // failing one, as single ones would: SQLite then keeps no copy of
        // the pages each statement changes to undo it alone.
        text = QStringLiteral("insert %1into message (%2) values %3")
                   .arg(rows > 1 ? QStringLiteral("or fail ") : QString(), names.join(','), values.join(','));
    }
    return text;
}

void IOS6MessageDb::loadMessageWriteShape()
{
    const QVector<MessageColumn> &columns = MessageColumns::all();
    m_messageColumnWritten = QBitArray(columns.size());
    m_columnsBound = 0;
    for (int i = 0; i < columns.size(); ++i) {
        const MessageColumn &column = columns.at(i);
        if (column.kind == MessageColumn::RowId || column.kind == MessageColumn::Unread)
            continue;
        const QString name = QString::fromLatin1(column.name);
        // A later column that this database does not have stays out.
        if ((i >= MessageColumns::ios6Count || name == QLatin1String("other_handle")) && !declares("message", name))
            continue;
        m_messageColumnWritten.setBit(i);
    }
    m_handleIdColumn = MessageColumns::indexOf("handle_id");
    m_otherHandleColumn = MessageColumns::indexOf("other_handle");
    m_hasLogicHash = m_declaresLogicHash;
    const int valuesPerRow = columns.size() + 1;
    m_messageRowsPerStatement =
        qBound(1, sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) / valuesPerRow, kMessageRowsPerStatement);
    loadMessageIntegerDefaults();
}

void IOS6MessageDb::loadMessageIntegerDefaults()
{
    const QVector<MessageColumn> &columns = MessageColumns::all();
    m_messageIntegerDefault = QVector<qint64>(columns.size());
    m_messageHasIntegerDefault = QBitArray(columns.size());
    m_messageDefaultsNull = QBitArray(columns.size());
    QHash<QString, qint64> defaults;
    QSet<QString> nullDefaults;
    Sqlite3Cursor info = queryThrow("pragma table_info(\"message\")");
    while (info.moveNext()) {
        if (info.isNull("dflt_value") || info.getText("dflt_value").trimmed().compare("null", Qt::CaseInsensitive) == 0) {
            nullDefaults.insert(info.getText("name").toLower());
            continue;
        }
        // As the CREATE text spells it: "0", "(0)", "-1"; anything else is
        // not an integer default.
        QString text = info.getText("dflt_value").trimmed();
        while (text.startsWith('(') && text.endsWith(')'))
            text = text.mid(1, text.size() - 2).trimmed();
        bool isInteger = false;
        const qint64 value = text.toLongLong(&isInteger);
        if (isInteger)
            defaults.insert(info.getText("name").toLower(), value);
    }
    for (int i = 0; i < columns.size(); ++i) {
        const MessageColumn &column = columns.at(i);
        if (nullDefaults.contains(QString::fromLatin1(column.name).toLower()))
            m_messageDefaultsNull.setBit(i);
        if (column.kind != MessageColumn::Int && column.kind != MessageColumn::Int64)
            continue;
        const auto found = defaults.constFind(QString::fromLatin1(column.name).toLower());
        if (found == defaults.constEnd())
            continue;
        m_messageIntegerDefault[i] = found.value();
        m_messageHasIntegerDefault.setBit(i);
    }
}

qint64 IOS6MessageDb::insertAttachment(const _MsgAttachment *attachment)
{
    open();
    flushMessageWrites();
    Sqlite3Row row;
    row["guid"] = attachment->guid;
    const bool nanoseconds = writtenDateUnits().attachmentNanoseconds;
    row["created_date"] = qlonglong(phoneDateStored(attachment->created_date, nanoseconds));
    row["start_date"] = qlonglong(phoneDateStored(attachment->start_date, nanoseconds));
    // Texts and blobs as read, NULL apart from empty; guid is NOT NULL.
    row["filename"] = asRead(attachment->filename);
    row["uti"] = asRead(attachment->uti);
    row["mime_type"] = asRead(attachment->mime_type);
    row["transfer_state"] = attachment->transfer_state;
    row["is_outgoing"] = attachment->is_outgoing;
    if (declares("attachment", "user_info"))
        row["user_info"] = asRead(attachment->user_info);
    if (declares("attachment", "transfer_name"))
        row["transfer_name"] = asRead(attachment->transfer_name);
    if (declares("attachment", "total_bytes"))
        row["total_bytes"] = qlonglong(attachment->total_bytes);
    return insertRow(row, "attachment");
}

qint64 IOS6MessageDb::insertChat(const _MsgChat *chat)
{
    open();
    flushMessageWrites();
    if (chat->service_name != QLatin1String("SMS") && chat->service_name != QLatin1String("iMessage")) {
        throw std::runtime_error(
            QString("IOS6MessageDb::insertChat, invalid chat, service_name:%1").arg(chat->service_name).toUtf8().constData());
    }
    Sqlite3Row row;
    row["guid"] = chat->guid;
    row["style"] = chat->style;
    row["state"] = chat->state;
    // Texts and blobs as read, NULL apart from empty; guid is NOT NULL.
    row["account_id"] = asRead(chat->account_id);
    row["chat_identifier"] = asRead(chat->chat_identifier);
    row["service_name"] = chat->service_name;
    row["room_name"] = asRead(chat->room_name);
    row["account_login"] = asRead(chat->account_login);
    row["is_archived"] = chat->is_archived;
    if (declares("chat", "display_name"))
        row["display_name"] = asRead(chat->display_name);
    if (declares("chat", "group_id"))
        row["group_id"] = chat->group_id.isEmpty() ? guidFromHash(chat->guid.toUtf8()) : chat->group_id;
    const qint64 chatId = insertRow(row, "chat");

    // Participants in row-id order, so that the same chat is written the same way each time.
    for (const _MsgHandle *handle : chat->sortedHandles()) {
        qint64 handleId = handleIdOf(handle);
        if (handleId == 0)
            handleId = insertHandle(handle);
        addChatHandle(chatId, handleId);
    }
    return chatId;
}
