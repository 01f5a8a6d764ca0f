#include "ios6restoremessagesthread.h"

#include "attachmentpath.h"
#include "backupmanifest.h"
#include "filesync.h"
#include "ios6messagedb.h"
#include "mergejournal.h"
#include "msgorder.h"
#include "phonedate.h"
#include "progressform.h"
#include "recyclemerge.h"
#include "safepath.h"
#include "stablesort.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace {

constexpr int kCancelled = -1;
constexpr int kCopyBlockBytes = 256 * 1024;
const QString kSmsDomain = QStringLiteral("HomeDomain");
const QString kSmsPath = QStringLiteral("Library/SMS/sms.db");
const QString kMediaDomain = QStringLiteral("MediaDomain");

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// Makes the file at path whole on its own: asks SQLite for a full checkpoint
// of its write-ahead log through a connection of our own. A connection that
// still holds a statement (a close deferred by sqlite3_close_v2) keeps its
// read lock, the checkpoint then reports busy and the copy must not be made:
// committed rows would stay behind in the "-wal".
bool releaseDatabaseFile(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool whole = false;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        whole = sqlite3_column_int(statement, 0) == 0; // column 0: busy
    sqlite3_finalize(statement);
    return sqlite3_close(db) == SQLITE_OK && whole;
}

void removeDatabaseFiles(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + suffix);
}

// The digest and size of the file as it lies in the backup; an unreadable
// file fails instead of leaving an empty digest in the list.
void putCheckedBackupFile(MbdbManifest *records, const QString &file, const QString &domain, const QString &path,
                          qint64 *lastInode, const QByteArray &knownSha1 = QByteArray())
{
    putBackupFile(records, file, domain, path, lastInode, knownSha1);
    if (records->value(backupFileId(domain, path)).dataHash.length != 20)
        throwText(QString("can not read %1.").arg(file));
}

// Copies `source`, open for reading and named `from`, to a file made
// exclusively at `to` (no file or link of that name may exist), synced, and
// gives the size and SHA-1 of the bytes written. On failure the new file is
// removed and the text names it and the system's reason.
MergeJournal::Digest copyWithDigest(QFile &source, const QString &from, const QString &to)
{
    const QByteArray target = QFile::encodeName(to);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throwText(QString("can not overwrite %1. %2").arg(to, qt_error_string(errno)));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    MergeJournal::Digest digest;
    digest.size = 0;
    int error = 0;
    QByteArray block(kCopyBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(block.data(), block.size());
        if (got < 0) {
            ::close(fd);
            ::unlink(target.constData());
            throwText(QString("can not read %1: %2").arg(from, source.errorString()));
        }
        if (got == 0)
            break;
        hash.addData(block.constData(), int(got));
        digest.size += got;
        for (qint64 done = 0; done < got && error == 0;) {
            const ssize_t put = ::write(fd, block.constData() + done, size_t(got - done));
            if (put > 0)
                done += put;
            else if (put < 0 && errno != EINTR)
                error = errno;
            else if (put == 0)
                error = ENOSPC;
        }
        if (error != 0)
            break;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlink(target.constData());
        throwText(QString("can not overwrite %1. %2").arg(to, qt_error_string(error)));
    }
    digest.sha1 = hash.result();
    return digest;
}

MergeJournal::Digest copyWithDigest(const QString &from, const QString &to)
{
    QFile source;
    QString why;
    if (!openRegularFile(source, from, &why))
        throwText(QString("can not read %1: %2").arg(from, why));
    return copyWithDigest(source, from, to);
}

// The size and SHA-1 of what `file`, open for reading, holds from where it
// stands; false with the reason when a read fails.
bool readDigest(QFile &file, MergeJournal::Digest *digest, QString *why)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    digest->size = 0;
    QByteArray block(kCopyBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0) {
            *why = file.errorString();
            return false;
        }
        if (got == 0)
            break;
        hash.addData(block.constData(), int(got));
        digest->size += got;
    }
    digest->sha1 = hash.result();
    return true;
}

// "name (why)", as the phone folder's load names the files it does not read.
QString fileAndReason(const QString &name, const QString &why)
{
    return QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(name), why);
}

// Why the source of an attachment is not read, as "name (why)"; `why` is
// what opening or reading it gave.
QString sourceRefusal(const _MsgAttachment &attachment, const QString &why)
{
    if (!attachment.localPath.isEmpty())
        return fileAndReason(attachment.localPath, why.isEmpty() ? QStringLiteral("missing") : why);
    // Its name leaves the source's folder, or a link on the way leads out.
    const QString refusal = attachment.localFolder.isEmpty()
                                ? QString()
                                : attachmentRefusal(QDir(attachment.localFolder), attachment.filename);
    if (!refusal.isEmpty())
        return refusal;
    return fileAndReason(attachment.filename, QStringLiteral("a name that leads out of the source's folder"));
}

} // namespace

bool restoreMergeLessThan(const RestoreMergeEntry &a, const RestoreMergeEntry &b)
{
    if (a.key > 0 && b.key > 0 && !a.byDate && !b.byDate && qAbs(a.key - b.key) <= 20 &&
        qAbs(qint64(a.date) - qint64(b.date)) <= 120) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.fromPhone;
    }
    if (a.date != b.date)
        return a.date < b.date;
    return a.fromPhone;
}

IOS6RestoreMessagesThread::IOS6RestoreMessagesThread(const QString &mcc, MsgMessageList *messages,
                                                     IOS6MessageDb *phoneDb, const QDir &backupDir,
                                                     ProgressForm *progress, QObject *parent)
    : QThread(parent), m_mcc(mcc), m_messages(messages), m_phoneDb(phoneDb), m_backupDir(backupDir),
      m_progress(progress)
{
}

IOS6RestoreMessagesThread::~IOS6RestoreMessagesThread() = default;

void IOS6RestoreMessagesThread::step(const QString &name)
{
    if (m_stepHook)
        m_stepHook(name);
}

void IOS6RestoreMessagesThread::run()
{
    unknownChatCount = 0;
    unknownLiveCount = 0;
    restoredCount = 0;
    presentCount = 0;
    systemItemSkippedCount = 0;
    attachmentsLeftOut.clear();
    m_progress->postUpdateProgress(tr("IDS_MERGING_IOS6_MESSAGES"), 0, QString());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString phonePath = m_phoneDb->dbPath();
    const QString tempPath = phonePath + QString::number(now);

    m_phoneDb->close();
    QString why;
    if (QFileInfo::exists(tempPath) || !releaseDatabaseFile(phonePath) || !copyToNewFile(phonePath, tempPath, &why)) {
        m_progress->postError(QString("copy database to %1 failed.%2").arg(tempPath, why.isEmpty() ? QString() : " " + why));
        return;
    }

    std::unique_ptr<IOS6MessageDb> copy(new IOS6MessageDb(m_phoneDb->folder(), m_mcc, false));
    try {
        copy->setDbPath(tempPath);
        copy->open();
        merge(copy.get());
        copy->close();
        if (!releaseDatabaseFile(tempPath))
            throwText(QString("IOS6RestoreMessagesThread::run, %1 is still in use.").arg(tempPath));
        writeBackup(tempPath, now);
        removeDatabaseFiles(tempPath);
        m_progress->postSucceed(QString());
    } catch (int) {
        copy->endTransaction(false);
        copy->close();
        removeDatabaseFiles(tempPath);
    } catch (const std::exception &e) {
        copy->endTransaction(false);
        copy->close();
        removeDatabaseFiles(tempPath);
        qWarning("IOS6RestoreMessagesThread::run, %s", e.what());
        m_progress->postError(QString::fromUtf8(e.what()));
    } catch (...) {
        copy->endTransaction(false);
        copy->close();
        removeDatabaseFiles(tempPath);
        m_progress->postError(QStringLiteral("IOS6RestoreMessagesThread::run, unknown failure."));
    }
    m_targetMessages.clear();
    m_attachmentIdsByGuid.clear();
    m_chatIdsByGuid.clear();
    m_messagesWithAttachments.clear();
    m_targetGuids.clear();
    m_pendingAttachmentIds.clear();
}

void IOS6RestoreMessagesThread::merge(IOS6MessageDb *copy)
{
    // Found before the copy is emptied: a later phone that stores nanoseconds
    // reads dates written in seconds as January 2001.
    copy->setDateUnits(copy->storedDateUnits());
    for (const char *statement :
         {"delete from attachment", "delete from chat", "delete from handle", "delete from message",
          "delete from message_attachment_join", "delete from chat_message_join", "delete from chat_handle_join",
          "update sqlite_sequence set seq=0 where name in ('handle', 'chat', 'message', 'attachment')", "vacuum"})
        copy->executeThrow(Sqlite3Sql(statement));
    copy->beginTransaction();
    copyConversations(copy);
    loadJoins();

    QList<RestoreMergeEntry> entries = mergeEntries(copy);
    if (restoredCount == 0)
        throwText(nothingTakenText());
    stableSort(entries, restoreMergeLessThan);

    const int count = entries.size();
    for (int i = 0; i < count; ++i) {
        if (m_progress->failed())
            throw kCancelled;
        m_progress->postUpdateProgress(QString(), int(qint64(i + 1) * 99 / count), QString());
        const RestoreMergeEntry &entry = entries.at(i);
        if (entry.fromPhone)
            insertTargetEntry(copy, entry);
        else
            insertChosenEntry(copy, entry);
    }
    copy->endTransaction(true);
}

void IOS6RestoreMessagesThread::copyConversations(IOS6MessageDb *copy)
{
    QList<Sqlite3Row> chats = m_phoneDb->selectAll("chat");
    for (Sqlite3Row &row : chats) {
        if (row.contains("properties"))
            row["properties"] = QVariant();
        copy->insertRow(row, "chat");
    }
    for (const char *table : {"handle", "chat_handle_join", "attachment"}) {
        for (const Sqlite3Row &row : m_phoneDb->selectAll(table))
            copy->insertRow(row, table);
    }
}

void IOS6RestoreMessagesThread::loadJoins()
{
    m_phoneDb->open();
    m_attachmentIdsByGuid.clear();
    m_chatIdsByGuid.clear();
    {
        Sqlite3Cursor rows = m_phoneDb->queryThrow(
            "select ma.*, m.guid from message_attachment_join as ma inner join message as m on ma.message_id=m.rowid");
        while (rows.moveNext())
            m_attachmentIdsByGuid[rows.getText("guid")].append(rows.getInt64("attachment_id"));
    }
    {
        Sqlite3Cursor rows = m_phoneDb->queryThrow(
            "select cm.*, m.guid from chat_message_join as cm inner join message as m on cm.message_id=m.rowid");
        while (rows.moveNext())
            m_chatIdsByGuid[rows.getText("guid")].append(rows.getInt64("chat_id"));
    }
}

QList<RestoreMergeEntry> IOS6RestoreMessagesThread::mergeEntries(IOS6MessageDb *copy)
{
    QList<RestoreMergeEntry> entries;
    m_targetMessages = m_phoneDb->selectAll("message");
    m_targetGuids.clear();
    m_pendingAttachmentIds.clear();
    for (const Sqlite3Row &row : qAsConst(m_targetMessages)) {
        const QVariant guid = row.value("guid");
        if (!guid.isNull())
            m_targetGuids.insert(guid.toString());
        RestoreMergeEntry entry;
        entry.key = row.value("rowid").toLongLong();
        // Later phones store nanoseconds; compare in seconds like the records.
        entry.date = phoneDateSeconds(row.value("date").toLongLong());
        entry.row = &row;
        entry.fromPhone = true;
        entries.append(entry);
    }
    // The guids the merged database holds once a message is merged: a chosen
    // message found here adds no row, whatever the merged order.
    QSet<QString> mergedGuids = m_targetGuids;
    m_messagesWithAttachments.clear();
    for (_MsgMessage *message : *m_messages) {
        if (!message->chat || message->chat->rowid <= kMadeUpUnaddressedFirstId) {
            qDebug("IOS6RestoreMessagesThread skip message with unknown chat.");
            ++unknownChatCount;
            if (!message->isDeleted)
                ++unknownLiveCount;
            continue;
        }
        if (message->item_type != 0 && !copy->hasItemTypeColumn()) {
            ++systemItemSkippedCount;
            continue;
        }
        ++restoredCount;
        if (mergedGuids.contains(message->guid))
            ++presentCount;
        else
            mergedGuids.insert(message->guid);
        if (!message->sortedAttachments().isEmpty())
            m_messagesWithAttachments.append(message);
        RestoreMergeEntry entry;
        entry.key = message->key;
        entry.date = message->date;
        entry.message = message;
        entry.byDate = message->isDeleted;
        entries.append(entry);
    }
    return entries;
}

// The advice to set a number holds for recovered messages only: a live
// message's address is what its own database says.
QString IOS6RestoreMessagesThread::nothingTakenText() const
{
    if (unknownChatCount == 0 && systemItemSkippedCount > 0)
        return tr("IDS_NO_VALID_MESSAGE_RESTORE_%1_SYSTEM_MSG").arg(systemItemSkippedCount);
    const int unknownRecovered = unknownChatCount - unknownLiveCount;
    QString text;
    if (unknownLiveCount == 0)
        text = tr("IDS_NO_VALID_MESSAGE_RESTORE_TO_IOS_%1_UNKNOWN_CHAT_MSG").arg(unknownChatCount);
    else if (unknownRecovered == 0)
        text = tr("IDS_NO_VALID_MESSAGE_RESTORE_%1_EXISTING_NO_CONTACT").arg(unknownLiveCount);
    else
        text = tr("IDS_NO_VALID_MESSAGE_RESTORE_%1_UNKNOWN_CHAT_%2_EXISTING_NO_CONTACT")
                   .arg(QString::number(unknownRecovered), QString::number(unknownLiveCount));
    if (systemItemSkippedCount > 0)
        text += QLatin1Char(' ') + tr("IDS_%1_SYSTEM_MESSAGES_LEFT_OUT").arg(systemItemSkippedCount);
    return text;
}

void IOS6RestoreMessagesThread::insertTargetEntry(IOS6MessageDb *copy, const RestoreMergeEntry &entry)
{
    const QString guid = entry.row->value("guid").toString();
    qint64 messageId = copy->messageIdByGuid(guid);
    if (messageId == 0)
        messageId = copy->insertRow(*entry.row, "message", {"rowid"});
    for (qint64 chatId : m_chatIdsByGuid.value(guid))
        copy->addChatMessage(chatId, messageId);
    for (qint64 attachmentId : m_attachmentIdsByGuid.value(guid))
        copy->addMessageAttachment(messageId, attachmentId);
    for (qint64 attachmentId : m_pendingAttachmentIds.take(guid))
        copy->addMessageAttachment(messageId, attachmentId);
}

qint64 IOS6RestoreMessagesThread::resolveHandle(IOS6MessageDb *copy, qint64 chatId, const _MsgChat *chat,
                                                const _MsgHandle *handle)
{
    qint64 handleId = copy->handleIdOf(handle);
    if (handleId == 0)
        handleId = copy->insertHandle(handle);
    // A sender who is no participant (one who left a group) keeps a handle
    // row but gets no place among the chat's participants.
    if (chat->hasParticipant(handle) && !copy->hasChatHandle(chatId, handleId))
        copy->addChatHandle(chatId, handleId);
    return handleId;
}

void IOS6RestoreMessagesThread::insertChosenEntry(IOS6MessageDb *copy, const RestoreMergeEntry &entry)
{
    _MsgMessage *message = entry.message;
    _MsgChat *chat = message->chat;
    qint64 chatId = copy->chatIdByGuid(chat->guid);
    if (chatId == 0)
        chatId = copy->insertChat(chat);
    const qint64 handleId = message->handle ? resolveHandle(copy, chatId, chat, message->handle) : 0;

    qint64 messageId = copy->messageIdByGuid(message->guid);
    // A guid of the target's own rows is that row's, also where the merged
    // order puts it after this message: the row keeps the target's values.
    const bool targetRowLater = messageId == 0 && m_targetGuids.contains(message->guid);
    if (messageId == 0 && !targetRowLater) {
        const qint64 otherHandleId = message->otherHandle ? resolveHandle(copy, chatId, chat, message->otherHandle) : 0;
        messageId = copy->insertMessage(message, handleId, otherHandleId, QString());
        copy->addChatMessage(chatId, messageId);
        copy->updateChatLast(chatId, message->date);
    }
    if (chat->isGroupRow() && message->handle)
        copy->setLastAddressedHandle(chatId, message->handle->id);
    for (const _MsgAttachment *attachment : message->sortedAttachments()) {
        qint64 attachmentId = copy->attachmentIdByGuid(attachment);
        if (attachmentId == 0)
            attachmentId = copy->insertAttachment(attachment);
        if (targetRowLater)
            m_pendingAttachmentIds[message->guid].append(attachmentId);
        else
            copy->addMessageAttachment(messageId, attachmentId);
    }
}

// A merge works on the cached copy of sms.db: another merge that landed
// since would be undone by this one's swap.
void IOS6RestoreMessagesThread::checkCachedFiles() const
{
    const QString smsPath = m_backupDir.absoluteFilePath(backupFileId(kSmsDomain, kSmsPath));
    const QString manifestPath = m_backupDir.absoluteFilePath("Manifest.mbdb");
    CachedBackupFiles cached;
    QString changed;
    if (!cached.read(m_phoneDb->folder()))
        changed = QDir::toNativeSeparators(CachedBackupFiles::path(m_phoneDb->folder())) + " is missing";
    else if (MergeJournal::digestOf(smsPath).text() != cached.database)
        changed = QDir::toNativeSeparators(smsPath) + " differs";
    else if (MergeJournal::digestOf(manifestPath).text() != cached.manifest)
        changed = QDir::toNativeSeparators(manifestPath) + " differs";
    if (!changed.isEmpty())
        throwText(QString("The backup %1 changed after it was loaded (%2); load the backup again, then write "
                          "into it.")
                      .arg(QDir::toNativeSeparators(m_backupDir.absolutePath()), changed));
}

void IOS6RestoreMessagesThread::writeBackup(const QString &mergedDb, qint64 now)
{
    const QString manifestPath = m_backupDir.absoluteFilePath("Manifest.mbdb");
    if (!QFileInfo::exists(manifestPath))
        throwText(QString("can not find %1.").arg(manifestPath));
    // One merge at a time: a second one into this folder, or a recovery of
    // it, would undo or finish this one under it.
    MergeJournal journal(m_backupDir, now);
    const FileLock::State lock = journal.tryLock();
    if (lock == FileLock::State::Busy)
        throwText(QString("Another merge into %1 is running; merge again when it has ended.")
                      .arg(QDir::toNativeSeparators(m_backupDir.absolutePath())));
    if (lock == FileLock::State::Refused)
        throwText(QString("The backup folder %1; nothing was written into the backup.").arg(journal.lockRefusal()));
    checkCachedFiles();
    step("read manifest");
    MbdbManifest records = readMbdb(manifestPath);
    QStringList leftOut;
    const QList<AttachmentCopy> copies = attachmentCopies(records, &leftOut);
    checkNamesFree(now);

    // Every file made here is recorded with its digest before it is made, so
    // that an interrupted merge can be undone, a cut copy too, when the
    // backup is next opened.
    const MergeJournal::Digest database = MergeJournal::digestOf(mergedDb);
    journal.begin(database, createdFiles(database, copies));
    try {
        writeNewFiles(mergedDb, database, copies, &records, now);
        // From this record on, an interruption finishes the swap.
        journal.recordSwap();
        step("swap database");
        swapIn(backupFileId(kSmsDomain, kSmsPath), now);
        step("swap manifest");
        swapIn("Manifest.mbdb", now);
    } catch (...) {
        try {
            journal.undo();
        } catch (const std::exception &e) {
            qWarning("IOS6RestoreMessagesThread::writeBackup, not undone now: %s", e.what());
        }
        throw;
    }
    attachmentsLeftOut = leftOut;
    // The new backup stands whole; what is left is tidying, which the next
    // opening of the backup repeats if it fails here. The old sms.db and
    // Manifest.mbdb stay under their aside names.
    try {
        step("remove leftovers");
        journal.finish();
    } catch (const std::exception &e) {
        qWarning("IOS6RestoreMessagesThread::writeBackup, leftovers stay until the backup is next opened: %s",
                 e.what());
    }
}

// Names that exist are never overwritten: all are checked before the first
// write.
void IOS6RestoreMessagesThread::checkNamesFree(qint64 now) const
{
    QStringList taken{MergeJournal::journalName(),
                      MergeJournal::newName(backupFileId(kSmsDomain, kSmsPath), now),
                      MergeJournal::newName("Manifest.mbdb", now)};
    for (const QString &name : MergeJournal::replacedNames())
        taken << MergeJournal::asideName(name, now);
    for (const QString &name : qAsConst(taken)) {
        const QString path = m_backupDir.absoluteFilePath(name);
        if (entryExists(path))
            throwText(QString("can not overwrite %1.").arg(path));
    }
}

// The files the merge creates under their final names, with the digests
// they have once whole: sms.db when the backup has none, and each new
// attachment.
QHash<QString, MergeJournal::Digest>
IOS6RestoreMessagesThread::createdFiles(const MergeJournal::Digest &database, const QList<AttachmentCopy> &copies) const
{
    QHash<QString, MergeJournal::Digest> created;
    const QString smsName = backupFileId(kSmsDomain, kSmsPath);
    if (!QFileInfo::exists(m_backupDir.absoluteFilePath(smsName)))
        created.insert(smsName, database);
    for (const AttachmentCopy &copy : copies) {
        if (copy.isNew) {
            MergeJournal::Digest digest;
            digest.size = copy.size;
            digest.sha1 = copy.sha1;
            created.insert(QFileInfo(copy.to).fileName(), digest);
        }
    }
    return created;
}

// Writes the new sms.db and Manifest.mbdb under their new names and the new
// attachments under their ids, each synced; `records` gains what they hold.
void IOS6RestoreMessagesThread::writeNewFiles(const QString &mergedDb, const MergeJournal::Digest &database,
                                              const QList<AttachmentCopy> &copies, MbdbManifest *records,
                                              qint64 now)
{
    step("write database");
    const QString newSms = m_backupDir.absoluteFilePath(MergeJournal::newName(backupFileId(kSmsDomain, kSmsPath), now));
    if (copyWithDigest(mergedDb, newSms) != database)
        throwText(QString("%1 changed while it was copied.").arg(mergedDb));
    qint64 lastInode = lastInodeNumber(*records);
    putCheckedBackupFile(records, newSms, kSmsDomain, kSmsPath, &lastInode, database.sha1);
    for (const AttachmentCopy &copy : copies) {
        if (copy.isNew)
            writeAttachment(copy, records);
        // A file copied here has the source's bytes, checked as it was written.
        putCheckedBackupFile(records, copy.to, kMediaDomain, copy.relativePath, &lastInode,
                             copy.isNew ? copy.sha1 : QByteArray());
    }

    step("write manifest");
    const QString newManifest = m_backupDir.absoluteFilePath(MergeJournal::newName("Manifest.mbdb", now));
    // Made exclusively: neither a file nor a link of that name is followed.
    QFile manifestFile(newManifest);
    if (!manifestFile.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throwText(QString("can not overwrite %1.").arg(newManifest));
    QList<MbdbRecord> list = records->values();
    writeMbdb(&list, manifestFile);
    if (!manifestFile.flush())
        throwText(QString("%1: %2").arg(newManifest, writeFailureText(manifestFile)));
    manifestFile.close();
    if (!syncFileToDisk(newManifest) || !syncFolderToDisk(m_backupDir.absolutePath()))
        throwText(QString("can not write %1.").arg(newManifest));
}

// Copies one new attachment to its id and checks that it holds the bytes
// its digest was recorded from.
void IOS6RestoreMessagesThread::writeAttachment(const AttachmentCopy &copy, MbdbManifest *records)
{
    step("write attachment");
    // Not described by the manifest and not the source's bytes: the rest of
    // an earlier copy, or a stray file.
    if (entryExists(copy.to) && !QFile::remove(copy.to))
        throwText(QString("can not overwrite %1.").arg(copy.to));
    const QString from = copy.attachment->localPath;
    QFile source;
    QString why;
    if (!openAttachmentFile(source, *copy.attachment, &why))
        throwText(QString("can not read %1: %2").arg(from, why.isEmpty() ? QString("gone") : why));
    const MergeJournal::Digest copied = copyWithDigest(source, from, copy.to);
    if (copied.size != copy.size || copied.sha1 != copy.sha1)
        throwText(QString("%1 changed while it was copied.").arg(from));
    // Whatever the old record said (a link, a folder, a key) described no
    // file that stands here.
    if (copy.recordReplaced)
        records->remove(backupFileId(kMediaDomain, copy.relativePath));
}

// The old file keeps a second name, so that a failure before the merge ends
// can put it back and so that it can be restored by hand after; the new one
// replaces it in one rename.
void IOS6RestoreMessagesThread::swapIn(const QString &name, qint64 stamp)
{
    const QString target = m_backupDir.absoluteFilePath(name);
    const QString aside = m_backupDir.absoluteFilePath(MergeJournal::asideName(name, stamp));
    const QString fresh = m_backupDir.absoluteFilePath(MergeJournal::newName(name, stamp));
    // A second name costs nothing; a file system without hard links gets a copy.
    if (QFileInfo::exists(target) && !linkFileName(target, aside) &&
        (!copyToNewFile(target, aside) || !syncFileToDisk(aside)))
        throwText(QString("can not overwrite %1.").arg(aside));
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(target).constData()) != 0 ||
        !syncFolderToDisk(m_backupDir.absolutePath()))
        throwText(QString("can not overwrite %1.").arg(target));
}

QList<IOS6RestoreMessagesThread::AttachmentCopy>
IOS6RestoreMessagesThread::attachmentCopies(const MbdbManifest &records, QStringList *leftOut) const
{
    QList<AttachmentCopy> copies;
    QSet<QString> seen;
    QSet<QString> named;
    const auto leaveOut = [&](const QString &text) {
        if (named.contains(text))
            return;
        named.insert(text);
        qWarning("IOS6RestoreMessagesThread, attachment file left out: %s", qUtf8Printable(text));
        leftOut->append(text);
    };
    for (const _MsgMessage *message : qAsConst(m_messagesWithAttachments)) {
        for (const _MsgAttachment *attachment : message->sortedAttachments()) {
            if (attachment->filename.isEmpty())
                continue; // an attachment without a file
            const int start = attachment->filename.indexOf(QLatin1String("Library/"));
            const QString relativePath = start < 0 ? QString() : attachment->filename.mid(start);
            if (start < 0 || !isSafeBackupPath(relativePath)) {
                leaveOut(fileAndReason(attachment->filename, QStringLiteral("a name that has no place in a backup")));
                continue;
            }
            const QString id = backupFileId(kMediaDomain, relativePath);
            if (seen.contains(id))
                continue; // two messages may share a file: it is handled once
            AttachmentCopy copy;
            copy.attachment = attachment;
            copy.to = m_backupDir.absoluteFilePath(id);
            copy.relativePath = relativePath;
            QString refusal;
            if (!judgeAttachmentCopy(records.contains(id), &copy, &refusal)) {
                if (!refusal.isEmpty())
                    leaveOut(refusal);
                continue;
            }
            seen.insert(id);
            copies.append(copy);
        }
    }
    return copies;
}

// Whether the attachment's file goes into the backup, and as a new file or
// as the one there: a file the manifest describes (`described`) and that
// stands there is the backup's own and stays. False when it is not written,
// with the refusal to name, if any, in `refusal`.
bool IOS6RestoreMessagesThread::judgeAttachmentCopy(bool described, AttachmentCopy *copy, QString *refusal) const
{
    QFile source;
    QString why;
    const bool opened = openAttachmentFile(source, *copy->attachment, &why);
    if (described && entryExists(copy->to))
        return opened;
    MergeJournal::Digest digest;
    if (!opened || !readDigest(source, &digest, &why)) {
        *refusal = sourceRefusal(*copy->attachment, why);
        return false;
    }
    bool same = false;
    const QFileInfo there(copy->to);
    if (!described && there.isFile() && !there.isSymLink() && there.size() == digest.size) {
        try {
            same = MergeJournal::digestOf(copy->to) == digest;
        } catch (const std::exception &) {
        }
    }
    copy->isNew = !same;
    copy->recordReplaced = described;
    copy->size = digest.size;
    copy->sha1 = digest.sha1;
    return true;
}
