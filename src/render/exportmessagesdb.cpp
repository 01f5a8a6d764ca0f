#include "exportmessagesdb.h"

#include "attachmentpath.h"
#include "exportoutputs.h"
#include "msgidentifiers.h"
#include "msgorder.h"
#include "safepath.h"
#include "sqlite_qt.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kCacheKiB = 64 * 1024;
// While the deferred indexes are made. SQLite's sorter holds up to the page
// cache's size of keys in memory and sorts them in one thread; beyond that
// it sorts parts of that size in its worker threads and merges them. With
// SQLite's default cache and a few threads, an index on random keys of a
// large table is made in about two thirds of the time.
constexpr int kIndexCacheKiB = 2000;
constexpr int kIndexSortThreads = 4;

const QString kSmsFolder = QStringLiteral("file-relay/var/mobile/Library/SMS");

std::runtime_error cannotWrite(const QString &path, const QString &why)
{
    return std::runtime_error(QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(path), why).toStdString());
}

// The first entry on the way to the database `fileName` in `relative` below
// `folder` that this process may not use as the export does: a folder it
// may not enter, or write into where it makes something there; the
// database or a file SQLite keeps beside it that it may not read and write.
// `error` gets the system's reason. Empty when there is none. A link on the
// way is not followed: firstNonFolder and the opening refuse it by name.
QString firstUnusableEntry(const QString &folder, const QString &relative, const QString &fileName, int *error)
{
    const auto denied = [error](const QString &path, int mode) {
        if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0)
            return false;
        *error = errno;
        return true;
    };
    const auto exists = [](const QString &path) {
        struct stat info;
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    };
    QString path = QDir::cleanPath(QDir(folder).absolutePath());
    if (!exists(path)) {
        // The chosen folder is made too, in the nearest folder that exists.
        QString parent = path;
        while (!exists(parent) && parent != QFileInfo(parent).absolutePath())
            parent = QFileInfo(parent).absolutePath();
        return denied(parent, W_OK | X_OK) ? parent : QString();
    }
    for (const QString &part : relative.split('/', Qt::SkipEmptyParts)) {
        if (denied(path, X_OK))
            return path;
        if (!exists(path + '/' + part))
            return denied(path, W_OK | X_OK) ? path : QString(); // what is missing is made here
        path += '/' + part;
    }
    if (denied(path, W_OK | X_OK))
        return path;
    // A link or a pipe there is refused as such when the database opens.
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString name = path + '/' + fileName + QLatin1String(suffix);
        if (isRegularFile(name) && denied(name, R_OK | W_OK))
            return name;
    }
    return QString();
}

// Whether the file is read as a database without a message table: an
// upgrade of one fails on the first table it lacks. False when it cannot be
// read at all, which is what the failure itself tells.
bool lacksMessageTable(const QString &path)
{
    try {
        Sqlite3DB db;
        db.setNoFollow(true);
        db.openThrow(path, 1);
        return !db.queryThrow(QStringLiteral("select 1 from sqlite_master where type = 'table' and name = 'message'"))
                    .moveNext();
    } catch (const std::exception &) {
        return false;
    }
}

// A recovered row may have lost its guid. The column is unique and rows are
// matched by it, so an empty guid would make every later such row look
// written already. Such a row gets a guid made from what identifies it,
// the same on every export.
// The n-th such guid (from 0) stands for a live message whose guid another
// live message of the run holds already.
QByteArray madeUpGuidKey(const _MsgMessage *m)
{
    return "message\n" + m->logicHash().toLatin1() + '\n' + QByteArray::number(m->item_type) + '\n'
        + QByteArray::number(m->date) + '\n' + (m->handle ? m->handle->id.toUtf8() : QByteArray()) + '\n'
        + m->traits().group_title.toUtf8();
}

QString madeUpGuid(const QByteArray &key, int n)
{
    return guidFromHash(n > 0 ? key + '\n' + QByteArray::number(n) : key);
}

QString madeUpGuid(const _MsgMessage *m, int n)
{
    return madeUpGuid(madeUpGuidKey(m), n);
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

QString ExportMessagesDb::databasePath() const
{
    return m_db.fileRelayDir().absoluteFilePath(QStringLiteral("var/mobile/Library/SMS/sms.db"));
}

std::runtime_error ExportMessagesDb::failure(const QString &reason) const
{
    // A folder or file on the way that this process may not use is what the
    // user can act on, whatever SQLite made of it.
    int error = 0;
    const QString unusable = firstUnusableEntry(m_db.folder().absolutePath(), kSmsFolder, QStringLiteral("sms.db"), &error);
    return unusable.isEmpty() ? cannotWrite(databasePath(), reason) : cannotWrite(unusable, qt_error_string(error));
}

// Times the steps of a timed run: the time from its making to its end goes
// to its step, that of the steps inside it to theirs.
class ExportMessagesDb::StepScope
{
public:
    StepScope(ExportMessagesDb &db, Step step) : m_db(db), m_outer(db.switchStep(step)) {}
    ~StepScope() { m_db.switchStep(m_outer); }
    StepScope(const StepScope &) = delete;
    StepScope &operator=(const StepScope &) = delete;

private:
    ExportMessagesDb &m_db;
    const Step m_outer;
};

ExportMessagesDb::Step ExportMessagesDb::switchStep(Step step)
{
    if (!m_timed)
        return Untimed;
    if (!m_clock.isValid())
        m_clock.start();
    const qint64 now = m_clock.nsecsElapsed();
    m_nsecs[m_step] += now - m_stepSince;
    m_stepSince = now;
    const Step outer = m_step;
    m_step = step;
    return outer;
}

// SQLite's failures name a statement or a temporary file; the user is told
// of the database, or of the entry on its way, and the reason in words.
template <typename Work>
void ExportMessagesDb::namingFailures(Work work)
{
    try {
        work();
    } catch (const Sqlite3Error &e) {
        throw failure(e.reason());
    }
}

void ExportMessagesDb::begin()
{
    namingFailures([this] { start(); });
}

void ExportMessagesDb::exportMessage(const _MsgMessage *msg)
{
    namingFailures([this, msg] { exportOne(msg); });
}

void ExportMessagesDb::end()
{
    namingFailures([this] { finish(); });
}

void ExportMessagesDb::start()
{
    const StepScope timed(*this, Reads);
    checkPlaces();
    const bool created = openDatabase();
    forgetEarlierRun();
    m_db.beginTransaction();
    m_messagesAllWrittenByRun = !m_db.queryThrow(QStringLiteral("select 1 from message limit 1")).moveNext();
    // Rows are written several to a statement; the reads of this class that
    // do not go through m_db's lookups come after flushMessageWrites().
    m_db.setQueuedMessageWrites(true);
    m_db.setWritesInBackground(true);
    if (created)
        deferIndexes();
}

void ExportMessagesDb::checkPlaces() const
{
    // The chosen folder is the user's, what stands in it may be anyone's: a
    // link, a pipe or a file where a folder of the database goes is refused,
    // and so is anything but a file where the database or a file SQLite
    // keeps beside it goes. The opening itself follows no link and waits on
    // no pipe, for what appears there after this check.
    const QString folder = m_db.folder().absolutePath();
    QString kind;
    const QString blocked = firstNonFolder(folder, kSmsFolder, &kind);
    if (!blocked.isEmpty())
        throw cannotWrite(blocked, QStringLiteral("it is %1, not a folder").arg(kind));
    const QString dbPath = databasePath();
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        const QString name = dbPath + QLatin1String(suffix);
        kind = entryKind(name);
        if (!kind.isEmpty() && kind != QLatin1String("a file"))
            throw cannotWrite(name, QStringLiteral("it is %1, not a file").arg(kind));
    }
    // A folder the run may not enter or write into, or a file it may not
    // read and write, is named before SQLite fails on what it makes there.
    int denied = 0;
    const QString unusable = firstUnusableEntry(folder, kSmsFolder, QStringLiteral("sms.db"), &denied);
    if (!unusable.isEmpty())
        throw cannotWrite(unusable, qt_error_string(denied));
}

bool ExportMessagesDb::openDatabase()
{
    // A database the run creates is removed again when the run fails; its
    // folders are made here so that the run knows which ones are new. The
    // file is known by its identity, so it is noted once it exists.
    const QString dbPath = databasePath();
    const bool created = !entryExists(dbPath);
    m_db.setNoFollow(true);
    m_db.setOneThread(true);
    if (m_outputs)
        m_outputs->makeFolder(QFileInfo(dbPath).absolutePath());
    const auto noteCreated = [&] {
        if (created && m_outputs && QFileInfo::exists(dbPath))
            m_outputs->addCreatedFile(dbPath);
    };
    try {
        m_db.open();
    } catch (const Sqlite3Error &) {
        noteCreated();
        throw;
    } catch (...) {
        noteCreated();
        // The upgrade of a file that is no message database (an empty one)
        // fails on the first table it lacks.
        if (isRegularFile(dbPath) && lacksMessageTable(dbPath))
            throw cannotWrite(dbPath, QStringLiteral("not a message database"));
        throw;
    }
    noteCreated();
    // Each message looks up and extends indexes on random keys (guids, logic
    // hashes); with SQLite's default 2 MB page cache a large run rereads index
    // pages from the file, and each message costs more than the one before.
    QString error;
    m_db.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kCacheKiB), error);
    return created;
}

void ExportMessagesDb::forgetEarlierRun()
{
    // What an earlier run found may have been rolled back.
    m_chatLast.clear();
    m_lastAddressedHandle.clear();
    m_chatIds.clear();
    m_chatHandleIds.clear();
    m_messageIdsByHash.clear();
    m_logicHashesLoaded = false;
    m_messageIdByGuid.clear();
    m_madeUpGuids.clear();
    m_claimed.clear();
    m_firstUnclaimedOfHash.clear();
    m_firstFreeMadeUp.clear();
    m_candidatesTried = 0;
    m_rowOf.clear();
    m_recovered.clear();
    m_recoveredWritten = false;
    m_written = 0;
    m_alreadyPresent = 0;
    m_skippedSystemItems = 0;
    m_leftOut.clear();
    m_schemaFromDeferred.clear();
    m_deferredIndexes.clear();
}

void ExportMessagesDb::deferIndexes()
{
    // Indexes on random keys (logic hashes) cost a page split and a cache
    // miss at nearly every row; made once the rows are in, they are sorted
    // once. Only those of no constraint and that no lookup of the run uses:
    // the message and chat_message_join indexes that are not unique.
    // The cursors end before the schema changes: SQLite drops no index
    // while a statement reads.
    QVector<QStringList> schema;
    {
        Sqlite3Cursor cursor = m_db.queryThrow(QStringLiteral(
            "select name, type, tbl_name, sql from sqlite_master where type in ('index', 'trigger', 'view') "
            "and sql is not null order by rowid"));
        while (cursor.moveNext())
            schema.append(
                {cursor.getText("name"), cursor.getText("type"), cursor.getText("tbl_name"), cursor.getText("sql")});
    }
    for (const QStringList &entry : qAsConst(schema)) {
        if (entry[1] != QLatin1String("index")
            || (entry[2] != QLatin1String("message") && entry[2] != QLatin1String("chat_message_join")))
            continue;
        Sqlite3Cursor list = m_db.queryThrow(
            QStringLiteral("pragma index_list(%1)").arg(Sqlite3Sql::quoteIdentifier(entry[2])));
        while (list.moveNext()) {
            if (list.getText("name") == entry[0] && list.getInt("unique") == 0)
                m_deferredIndexes << entry[0];
        }
    }
    if (m_deferredIndexes.isEmpty())
        return;
    // A schema entry made again goes last, and a dump gives indexes and
    // triggers in the schema's order: those after the first deferred index
    // are made again after it, in their order.
    int first = 0;
    while (!m_deferredIndexes.contains(schema[first][0]))
        ++first;
    m_schemaFromDeferred = schema.mid(first);
    for (const QString &name : qAsConst(m_deferredIndexes))
        m_db.executeThrow(QStringLiteral("drop index %1").arg(Sqlite3Sql::quoteIdentifier(name)));
}

void ExportMessagesDb::restoreIndexes()
{
    if (m_schemaFromDeferred.isEmpty())
        return;
    // A lookup's statement that gave its row still reads.
    m_db.resetCachedStatements();
    for (const QStringList &entry : qAsConst(m_schemaFromDeferred)) {
        if (!m_deferredIndexes.contains(entry[0]))
            m_db.executeThrow(QStringLiteral("drop %1 %2").arg(entry[1], Sqlite3Sql::quoteIdentifier(entry[0])));
    }
    // The settings only change how the sorter works, not what is written;
    // the run's come back after, also where making an index fails.
    QString error;
    m_db.exec(QStringLiteral("PRAGMA threads = %1").arg(kIndexSortThreads), error);
    m_db.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kIndexCacheKiB), error);
    const auto runSettings = qScopeGuard([this] {
        QString ignored;
        m_db.exec(QStringLiteral("PRAGMA threads = 0"), ignored);
        m_db.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kCacheKiB), ignored);
    });
    for (const QStringList &entry : qAsConst(m_schemaFromDeferred))
        m_db.executeThrow(entry[3]);
    m_schemaFromDeferred.clear();
    m_deferredIndexes.clear();
}

void ExportMessagesDb::finish()
{
    // Recovered messages last: each is left out when it matches any row, a
    // live message of this run's too.
    for (const auto &recovered : qAsConst(m_recovered))
        writeMessage(recovered.first, recovered.second);
    m_recovered.clear();
    const StepScope timed(*this, Commit);
    m_db.flushMessageWrites();
    restoreIndexes();
    // Each chat's _last is raised once, to the newest date written into it:
    // the same value as one update per message gives.
    for (auto it = m_chatLast.constBegin(); it != m_chatLast.constEnd(); ++it)
        m_db.updateChatLast(it.key(), it.value());
    // Likewise each group chat's last addressed handle: that of the last
    // message written into it.
    for (auto it = m_lastAddressedHandle.constBegin(); it != m_lastAddressedHandle.constEnd(); ++it)
        m_db.setLastAddressedHandle(it.key(), it.value());
    try {
        m_db.endTransaction(true);
    } catch (const std::exception &) {
        // A commit that failed tells why in words apart.
        if (!m_db.commitReason().isEmpty())
            throw failure(m_db.commitReason());
        throw;
    }
    m_db.close();
}

qint64 ExportMessagesDb::handleInChat(qint64 chatId, const _MsgHandle *handle)
{
    // Rows are only added during a run: a handle found in a chat stays there.
    QHash<const _MsgHandle *, qint64> &known = m_chatHandleIds[chatId];
    const auto found = known.constFind(handle);
    if (found != known.constEnd())
        return found.value();
    StepScope timed(*this, Lookups);
    qint64 id = m_db.handleIdOf(handle);
    const bool joined = id != 0 && m_db.hasChatHandle(chatId, id);
    switchStep(Inserts);
    if (id == 0)
        id = m_db.insertHandle(handle);
    if (!joined)
        m_db.addChatHandle(chatId, id);
    known.insert(handle, id);
    return id;
}

void ExportMessagesDb::copyAttachmentFile(const _MsgAttachment *a)
{
    const StepScope timed(*this, Attachments);
    const auto named = [](const QString &path, const QString &why) {
        return QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(path), why);
    };
    // The source's files are read as it is read: a link is followed only to
    // a file inside its folder, and a pipe is not waited on. The copy is made
    // from this open file, whatever stands at its path since.
    QFile source;
    QString refusal;
    if (!openAttachmentOrName(source, *a, &refusal)) {
        // Without a refusal, the source never held the file.
        if (!refusal.isEmpty())
            m_leftOut.add(refusal);
        return;
    }
    const QString target = attachmentLocalPath(m_db.fileRelayDir(), a->filename);
    if (target.isEmpty()) {
        m_leftOut.add(named(a->filename, QStringLiteral("a name that leads out of the export's file-relay folder")));
        return;
    }
    // An earlier copy stays; anything else at its name is the outputs' to refuse.
    if (isRegularFile(target))
        return;
    bool copied;
    QString why;
    if (m_outputs) {
        m_outputs->makeFolder(QFileInfo(target).absolutePath());
        copied = m_outputs->copyNewFile(source, target, &why);
    } else {
        QDir().mkpath(QFileInfo(target).absolutePath());
        copied = copyToNewFile(source, target, &why);
    }
    if (!copied)
        m_leftOut.add(named(a->localPath, QStringLiteral("could not be copied to %1%2")
                                         .arg(QDir::toNativeSeparators(target),
                                              why.isEmpty() ? QString() : QStringLiteral(": ") + why)));
}

void ExportMessagesDb::exportOne(const _MsgMessage *msg)
{
    if (msg->item_type != 0 && !m_db.hasItemTypeColumn()) {
        ++m_skippedSystemItems;
        return;
    }
    // A message without a chat is written without a chat join; recovered
    // messages without an address come in the made-up chat and handle that
    // the program shows them in, so that every chosen message is kept.
    qint64 chatId = 0;
    if (msg->chat) {
        chatId = m_chatIds.value(msg->chat->guid);
        if (chatId == 0) {
            StepScope timed(*this, Lookups);
            chatId = m_db.chatIdByGuid(msg->chat->guid);
            switchStep(Inserts);
            if (chatId == 0)
                chatId = m_db.insertChat(msg->chat);
            m_chatIds.insert(msg->chat->guid, chatId);
        }
        if (msg->chat->isGroupRow() && msg->handle)
            m_lastAddressedHandle.insert(chatId, msg->handle->id);
    }
    // Two live messages are never taken for one; a recovered one waits until
    // every live one is written, so that it is left out when it matches one.
    if (m_liveFirst) {
        if (!msg->isDeleted && m_recoveredWritten)
            throw std::logic_error("ExportMessagesDb: a live message after a recovered one");
        m_recoveredWritten = m_recoveredWritten || msg->isDeleted;
        writeMessage(msg, chatId);
    } else if (msg->isDeleted) {
        m_recovered.append(qMakePair(msg, chatId));
    } else {
        writeMessage(msg, chatId);
    }
}

qint64 ExportMessagesDb::handleIn(qint64 chatId, const _MsgChat *chat, const _MsgHandle *handle)
{
    // A sender who is no participant (one who left a group) gets a handle
    // row but no place among the chat's participants.
    if (chatId != 0 && chat && chat->hasParticipant(handle))
        return handleInChat(chatId, handle);
    StepScope timed(*this, Lookups);
    const qint64 id = m_db.handleIdOf(handle);
    switchStep(Inserts);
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
    m_db.flushMessageWrites();
    Sqlite3Cursor cursor = m_db.queryThrow(QStringLiteral(
        "select rowid, logic_hash from message where typeof(logic_hash) = 'text' order by rowid"));
    const int rowidAt = cursor.columnIndex(QStringLiteral("rowid"));
    const int hashAt = cursor.columnIndex(QStringLiteral("logic_hash"));
    while (cursor.moveNext()) {
        // A text that spells no digest equals no message's hash.
        MsgDigest digest;
        if (MsgDigest::fromHex(cursor.getText(hashAt), &digest))
            m_messageIdsByHash[digest].append(cursor.getInt64(rowidAt));
    }
    m_logicHashesLoaded = true;
}

qint64 ExportMessagesDb::findMessageRow(const _MsgMessage *msg, const MsgDigest *digest, bool live,
                                        MsgGuid *newGuid)
{
    // A row a live message of this run took stays taken, and rows are only
    // added during a run: a live message's search goes on where the last one
    // of the same hash or key found every earlier row taken, so that twins
    // cost a few lookups each, and the rows and guids found are the same.
    if (digest) {
        if (!m_logicHashesLoaded) {
            const StepScope timed(*this, Reads);
            loadLogicHashes();
        }
        const QVarLengthArray<qint64, 1> *found = m_messageIdsByHash.find(*digest);
        if (found && !found->isEmpty()) {
            if (!live) {
                ++m_candidatesTried;
                return found->first();
            }
            int &next = m_firstUnclaimedOfHash[*digest];
            for (; next < found->size(); ++next) {
                ++m_candidatesTried;
                if (!m_claimed.contains(found->at(next)))
                    return found->at(next);
            }
        }
    }
    // Then by guid: its own, or one made up where it has none or a live
    // message of this run holds it. Rows are only added during a run, so
    // the made-up guids tried are the same on every run.
    if (!msg->guid.isEmpty()) {
        ++m_candidatesTried;
        const qint64 id = messageIdByGuid(msg->guid);
        if (id == 0)
            return 0;
        if (!live || !m_claimed.contains(id))
            return id;
    }
    const QByteArray key = madeUpGuidKey(msg);
    for (int n = live ? m_firstFreeMadeUp.value(key) : 0;; ++n) {
        ++m_candidatesTried;
        const MsgGuid guid = madeUpGuid(key, n);
        const qint64 id = messageIdByGuid(guid);
        if (id == 0) {
            *newGuid = guid;
            return 0;
        }
        if (!live || !m_claimed.contains(id))
            return id;
        m_firstFreeMadeUp.insert(key, n + 1);
    }
}

qint64 ExportMessagesDb::messageIdByGuid(const MsgGuid &guid)
{
    if (m_messagesAllWrittenByRun)
        return m_messageIdByGuid.value(GuidKey{&guid});
    return m_db.messageIdByGuid(guid.toString());
}

void ExportMessagesDb::writeMessage(const _MsgMessage *msg, qint64 chatId)
{
    const qint64 hid = msg->handle ? handleIn(chatId, msg->chat, msg->handle) : 0;
    const bool live = !msg->isDeleted;

    // The guid that names the message's attachments that have none: its own,
    // else the first made-up one.
    MsgGuid madeUpOwner;
    if (msg->guid.isEmpty())
        madeUpOwner = madeUpGuid(msg, 0);
    const MsgGuid &ownerGuid = msg->guid.isEmpty() ? madeUpOwner : msg->guid;
    // The same record given twice is one message.
    qint64 mid = m_rowOf.value(msg);
    if (mid != 0) {
        ++m_alreadyPresent;
    } else {
        // The hash is that of the message under ownerGuid, computed once: the
        // lookup and the new row take the same one.
        _MsgMessage withGuid;
        const _MsgMessage *row = msg;
        if (msg->guid.isEmpty()) {
            withGuid = *msg;
            withGuid.guid = ownerGuid;
            row = &withGuid;
        }
        StepScope timed(*this, Lookups);
        const bool hashed = m_db.hasLogicHashColumn();
        const MsgDigest digest = hashed ? row->logicDigest() : MsgDigest();
        MsgGuid newGuid;
        mid = findMessageRow(msg, hashed ? &digest : nullptr, live, &newGuid);
        if (mid != 0) {
            ++m_alreadyPresent;
        } else {
            switchStep(Inserts);
            if (!newGuid.isNull() && newGuid != row->guid) {
                withGuid = *msg;
                withGuid.guid = newGuid;
                row = &withGuid;
            }
            const qint64 ohid = msg->otherHandle ? handleIn(chatId, msg->chat, msg->otherHandle) : 0;
            mid = hashed ? m_db.insertMessage(row, hid, ohid, digest) : m_db.insertMessage(row, hid, ohid, QString());
            ++m_written;
            if (m_messagesAllWrittenByRun) {
                // The message outlives the run; a made-up guid is kept here.
                const MsgGuid *key = &msg->guid;
                if (!newGuid.isNull()) {
                    m_madeUpGuids.push_back(newGuid);
                    key = &m_madeUpGuids.back();
                }
                m_messageIdByGuid.insert(GuidKey{key}, mid);
            }
            if (hashed)
                m_messageIdsByHash[digest].append(mid);
            if (chatId != 0) {
                m_db.addChatMessage(chatId, mid);
                noteChatLast(chatId, msg->date);
            }
        }
        if (live)
            m_claimed.insert(mid, true);
        m_rowOf.insert(msg, mid);
    }

    if (msg->attachments.isEmpty())
        return;
    for (const _MsgAttachment *a : msg->sortedAttachments()) {
        copyAttachmentFile(a);
        _MsgAttachment withGuid;
        if (a->guid.isEmpty()) {
            withGuid = *a;
            withGuid.guid = madeUpGuid(a, ownerGuid.toString());
            a = &withGuid;
        }
        StepScope timed(*this, Lookups);
        qint64 aid = m_db.attachmentIdByGuid(a);
        switchStep(Inserts);
        if (aid == 0)
            aid = m_db.insertAttachment(a);
        m_db.addMessageAttachment(mid, aid);
    }
}
