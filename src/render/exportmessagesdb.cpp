#include "exportmessagesdb.h"

#include "attachmentpath.h"
#include "exportoutputs.h"
#include "msgidentifiers.h"
#include "msgorder.h"
#include "safepath.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

constexpr int kCacheKiB = 64 * 1024;

// A recovered row may have lost its guid. The column is unique and rows are
// matched by it, so an empty guid would make every later such row look
// written already. Such a row gets a guid made from what identifies it,
// the same on every export.
QString madeUpGuid(const _MsgMessage *m)
{
    const QByteArray key = "message\n" + m->logicHash().toLatin1() + '\n' + QByteArray::number(m->item_type) + '\n'
        + QByteArray::number(m->date) + '\n' + (m->handle ? m->handle->id.toUtf8() : QByteArray()) + '\n'
        + m->traits().group_title.toUtf8();
    return guidFromHash(key);
}

QString madeUpGuid(const _MsgAttachment *a, const QString &ownerGuid)
{
    const QByteArray key = "attachment\n" + ownerGuid.toUtf8() + '\n' + a->filename.toUtf8() + '\n'
        + a->transfer_name.toUtf8() + '\n' + QByteArray::number(a->total_bytes);
    return guidFromHash(key);
}

} // namespace

ExportMessagesDb::ExportMessagesDb(const QDir &folder, const QString &mcc, ExportOutputs *outputs)
    : m_outputs(outputs)
    , m_db(folder, mcc, true)
{
}

void ExportMessagesDb::begin()
{
    // A database the run creates is removed again when the run fails; its
    // folders are made here so that the run knows which ones are new. The
    // file is known by its identity, so it is noted once it exists.
    const QString dbPath = m_db.fileRelayDir().absoluteFilePath(QStringLiteral("var/mobile/Library/SMS/sms.db"));
    // The chosen folder is the user's, what stands in it may be anyone's: a
    // link, a pipe or a file where a folder of the database goes is refused,
    // and the database and the files SQLite opens beside it are opened
    // without following a link or waiting on a pipe.
    QString kind;
    const QString blocked = firstNonFolder(m_db.folder().absolutePath(), QStringLiteral("file-relay/var/mobile/Library/SMS"), &kind);
    if (!blocked.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: it is %2, not a folder.").arg(QDir::toNativeSeparators(blocked), kind).toStdString());
    m_db.setNoFollow(true);
    const bool created = m_outputs && !entryExists(dbPath);
    if (m_outputs)
        m_outputs->makeFolder(QFileInfo(dbPath).absolutePath());
    try {
        m_db.open();
    } catch (...) {
        if (created && QFileInfo::exists(dbPath))
            m_outputs->addCreatedFile(dbPath);
        throw;
    }
    if (created)
        m_outputs->addCreatedFile(dbPath);
    // Each message looks up and extends indexes on random keys (guids, logic
    // hashes); with SQLite's default 2 MB page cache a large run rereads index
    // pages from the file, and each message costs more than the one before.
    QString error;
    m_db.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kCacheKiB), error);
    // What an earlier run found may have been rolled back.
    m_chatLast.clear();
    m_lastAddressedHandle.clear();
    m_chatIds.clear();
    m_chatHandleIds.clear();
    m_messageIdByHash.clear();
    m_logicHashesLoaded = false;
    m_messageIdByGuid.clear();
    m_db.beginTransaction();
    m_messagesAllWrittenByRun = !m_db.queryThrow(QStringLiteral("select 1 from message limit 1")).moveNext();
}

void ExportMessagesDb::end()
{
    // Each chat's _last is raised once, to the newest date written into it:
    // the same value as one update per message gives.
    for (auto it = m_chatLast.constBegin(); it != m_chatLast.constEnd(); ++it)
        m_db.updateChatLast(it.key(), it.value());
    // Likewise each group chat's last addressed handle: that of the last
    // message written into it.
    for (auto it = m_lastAddressedHandle.constBegin(); it != m_lastAddressedHandle.constEnd(); ++it)
        m_db.setLastAddressedHandle(it.key(), it.value());
    m_db.endTransaction(true);
    m_db.close();
}

qint64 ExportMessagesDb::handleInChat(qint64 chatId, const _MsgHandle *handle)
{
    // Rows are only added during a run: a handle found in a chat stays there.
    QHash<const _MsgHandle *, qint64> &known = m_chatHandleIds[chatId];
    const auto found = known.constFind(handle);
    if (found != known.constEnd())
        return found.value();
    qint64 id = m_db.handleIdOf(handle);
    if (id != 0) {
        if (!m_db.hasChatHandle(chatId, id))
            m_db.addChatHandle(chatId, id);
    } else {
        id = m_db.insertHandle(handle);
        m_db.addChatHandle(chatId, id);
    }
    known.insert(handle, id);
    return id;
}

void ExportMessagesDb::copyAttachmentFile(const _MsgAttachment *a)
{
    if (a->localPath.isEmpty() || !QFileInfo(a->localPath).isFile())
        return;
    const QString target = attachmentLocalPath(m_db.fileRelayDir(), a->filename);
    if (target.isEmpty()) {
        qDebug("ExportMessagesDb skip attachment file outside file-relay.");
        return;
    }
    if (QFileInfo::exists(target))
        return;
    if (m_outputs) {
        m_outputs->makeFolder(QFileInfo(target).absolutePath());
        m_outputs->copyNewFile(a->localPath, target);
    } else {
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(a->localPath, target);
    }
}

void ExportMessagesDb::exportMessage(const _MsgMessage *msg)
{
    if (msg->item_type != 0 && !m_db.hasItemTypeColumn()) {
        ++m_skippedSystemItems;
        return;
    }
    // A message without a chat is written without a chat join; recovered
    // messages without an address come in the made-up chat and handle that
    // the program shows them in, so that every chosen message is kept.
    if (!msg->chat) {
        writeMessage(msg, 0);
        return;
    }
    qint64 chatId = m_chatIds.value(msg->chat->guid);
    if (chatId == 0) {
        chatId = m_db.chatIdByGuid(msg->chat->guid);
        if (chatId == 0)
            chatId = m_db.insertChat(msg->chat);
        m_chatIds.insert(msg->chat->guid, chatId);
    }
    writeMessage(msg, chatId);
}

qint64 ExportMessagesDb::handleIn(qint64 chatId, const _MsgHandle *handle)
{
    if (chatId != 0)
        return handleInChat(chatId, handle);
    const qint64 id = m_db.handleIdOf(handle);
    return id != 0 ? id : m_db.insertHandle(handle);
}

void ExportMessagesDb::noteChatLast(qint64 chatId, int date)
{
    auto it = m_chatLast.find(chatId);
    if (it == m_chatLast.end())
        m_chatLast.insert(chatId, date);
    else if (date > it.value())
        it.value() = date;
}

void ExportMessagesDb::loadLogicHashes()
{
    // "logic_hash = ?" with a text matches text values only, and the lookup
    // gives the lowest row id of equal ones (the index's order).
    Sqlite3Cursor cursor = m_db.queryThrow(QStringLiteral(
        "select rowid, logic_hash from message where typeof(logic_hash) = 'text' order by rowid"));
    const int rowidAt = cursor.columnIndex(QStringLiteral("rowid"));
    const int hashAt = cursor.columnIndex(QStringLiteral("logic_hash"));
    while (cursor.moveNext()) {
        const QString hash = cursor.getText(hashAt);
        if (!m_messageIdByHash.contains(hash))
            m_messageIdByHash.insert(hash, cursor.getInt64(rowidAt));
    }
    m_logicHashesLoaded = true;
}

qint64 ExportMessagesDb::messageIdByLogicHash(const QString &logicHash)
{
    if (logicHash.isEmpty())
        return 0;
    if (!m_logicHashesLoaded)
        loadLogicHashes();
    return m_messageIdByHash.value(logicHash);
}

qint64 ExportMessagesDb::messageIdByGuid(const QString &guid)
{
    if (m_messagesAllWrittenByRun)
        return m_messageIdByGuid.value(guid);
    return m_db.messageIdByGuid(guid);
}

void ExportMessagesDb::writeMessage(const _MsgMessage *msg, qint64 chatId)
{
    const qint64 hid = msg->handle ? handleIn(chatId, msg->handle) : 0;

    _MsgMessage withGuid;
    const _MsgMessage *row = msg;
    if (msg->guid.isEmpty()) {
        withGuid = *msg;
        withGuid.guid = madeUpGuid(msg);
        row = &withGuid;
    }
    // Computed once: the lookup and the new row take the same hash.
    const QString hash = m_db.hasLogicHashColumn() ? row->logicHash() : QString();
    qint64 mid = messageIdByLogicHash(hash);
    if (mid == 0)
        mid = messageIdByGuid(row->guid);
    if (mid == 0) {
        const qint64 ohid = msg->otherHandle ? handleIn(chatId, msg->otherHandle) : 0;
        mid = m_db.insertMessage(row, hid, ohid, hash);
        if (m_messagesAllWrittenByRun)
            m_messageIdByGuid.insert(row->guid, mid);
        // Not found by its hash, so the first row of that hash now.
        if (!hash.isEmpty())
            m_messageIdByHash.insert(hash, mid);
        if (chatId != 0) {
            m_db.addChatMessage(chatId, mid);
            noteChatLast(chatId, msg->date);
        }
    } else {
        ++m_alreadyPresent;
    }
    if (msg->chat && msg->chat->isGroup() && msg->handle)
        m_lastAddressedHandle.insert(chatId, msg->handle->id);

    for (const _MsgAttachment *a : msg->sortedAttachments()) {
        copyAttachmentFile(a);
        _MsgAttachment withGuid;
        if (a->guid.isEmpty()) {
            withGuid = *a;
            withGuid.guid = madeUpGuid(a, row->guid);
            a = &withGuid;
        }
        qint64 aid = m_db.attachmentIdByGuid(a);
        if (aid == 0)
            aid = m_db.insertAttachment(a);
        m_db.addMessageAttachment(mid, aid);
    }
}
