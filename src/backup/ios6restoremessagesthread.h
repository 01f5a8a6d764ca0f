#pragma once

#include "mbdbrecord.h"
#include "mergejournal.h"
#include "msgdata.h"
#include "sqlite_qt.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>

class IOS6MessageDb;
class ProgressForm;

// One message of the merge: a row of the target database (fromPhone) or a
// chosen message record.
struct RestoreMergeEntry
{
    qint64 key = 0;
    int date = 0;
    const Sqlite3Row *row = nullptr;
    _MsgMessage *message = nullptr;
    bool fromPhone = false;
    bool byDate = false;
};

// By date; two entries with positive keys at most 20 apart, dated at most
// two minutes apart and neither merged by date go by key; a tie puts the
// target entry first. Not a strict weak order: sort only with stableSort.
bool restoreMergeLessThan(const RestoreMergeEntry &a, const RestoreMergeEntry &b);

// Merges chosen messages into an unencrypted backup: the backup's sms.db (as
// cached, held by phoneDb) is copied, the copy emptied and refilled with the
// backup's own conversations and messages and the chosen ones in one merged
// order, and then the copy, the chosen messages' attachment files and a
// rewritten Manifest.mbdb are put into the backup folder.
// No existing file of the backup changes until every new file is on disk:
// new files are written under temporary names (attachments under their ids),
// then sms.db and Manifest.mbdb are each replaced by one rename, all under a
// MergeJournal record, so that an interruption at any moment is finished or
// undone when the backup is next opened. A failure leaves the backup as it
// was; a merge that succeeds keeps the old sms.db and Manifest.mbdb under
// their aside names ("<name>-<time>") and leaves no other copy behind. One
// merge into a folder runs at a time (MergeJournal's lock); a second one is
// refused, and so is a merge into a backup whose sms.db or Manifest.mbdb is
// no longer what the cache in phoneDb's folder was made from
// (CachedBackupFiles): another merge landed since. An attachment is new when
// Manifest.mbdb does not describe its id, or describes it but no file stands
// there (then its record is made anew); a file found at an undescribed id is
// replaced unless it holds the source's bytes. An attachment's source is
// read as the phone folder's files are (openAttachmentFile); one that is
// missing, refused or unreadable is left out, its message written, and named
// in attachmentsLeftOut. Database files are copied
// only when no connection holds them and their write-ahead log is
// checkpointed. Reports only through the progress form, whose failed flag is
// the cancel flag. Borrows the list, the database and the form.
class IOS6RestoreMessagesThread : public QThread
{
    Q_OBJECT

public:
    IOS6RestoreMessagesThread(const QString &mcc, MsgMessageList *messages, IOS6MessageDb *phoneDb,
                              const QDir &backupDir, ProgressForm *progress, QObject *parent = nullptr);
    ~IOS6RestoreMessagesThread() override;

    // Called with the name of each step that writes into the backup folder
    // ("read manifest", "write database", "write attachment", "write
    // manifest", "swap database", "swap manifest", "remove leftovers"); a
    // test makes it throw to see that the backup stays as it was, or copies
    // the folder to see what an interruption there would leave.
    void setStepHook(std::function<void(const QString &step)> hook) { m_stepHook = std::move(hook); }

    // Chosen messages left out for want of a usable chat, and of these the
    // live ones, whose address no number set by the user can supply.
    int unknownChatCount = 0;
    int unknownLiveCount = 0;
    // Chosen messages taken into the merge, and of these the ones whose guid
    // the target held already: the merge adds restoredCount - presentCount.
    int restoredCount = 0;
    int presentCount = 0;
    // Chosen system messages left out because the target's message table
    // has no item_type column to hold what they are.
    int systemItemSkippedCount = 0;
    // The attachment files of chosen messages that were not written, each
    // once as "name (why)": absent, refused (a link that leads out of its
    // folder, a pipe, a device), unreadable, or named so that the backup has
    // no place for it. Their messages and attachment rows are written.
    QStringList attachmentsLeftOut;

protected:
    void run() override;

private:
    void merge(IOS6MessageDb *copy);
    void copyConversations(IOS6MessageDb *copy);
    void loadJoins();
    QList<RestoreMergeEntry> mergeEntries(IOS6MessageDb *copy);
    QString nothingTakenText() const;
    void insertTargetEntry(IOS6MessageDb *copy, const RestoreMergeEntry &entry);
    void insertChosenEntry(IOS6MessageDb *copy, const RestoreMergeEntry &entry);
    qint64 resolveHandle(IOS6MessageDb *copy, qint64 chatId, const _MsgChat *chat, const _MsgHandle *handle);
    void writeBackup(const QString &mergedDb, qint64 now);
    void checkCachedFiles() const;
    struct AttachmentCopy
    {
        const _MsgAttachment *attachment = nullptr;
        QString to;
        QString relativePath;
        bool isNew = false; // false: the backup holds the file already
        // The manifest describes the id but no file stands there: its record
        // is made anew for the copy.
        bool recordReplaced = false;
        // The source's size and SHA-1, for a new one.
        qint64 size = -1;
        QByteArray sha1;
    };
    QList<AttachmentCopy> attachmentCopies(const MbdbManifest &records, QStringList *leftOut) const;
    bool judgeAttachmentCopy(bool described, AttachmentCopy *copy, QString *refusal) const;
    void checkNamesFree(qint64 now) const;
    QHash<QString, MergeJournal::Digest> createdFiles(const MergeJournal::Digest &database,
                                                      const QList<AttachmentCopy> &copies) const;
    void writeNewFiles(const QString &mergedDb, const MergeJournal::Digest &database,
                       const QList<AttachmentCopy> &copies, MbdbManifest *records, qint64 now);
    void writeAttachment(const AttachmentCopy &copy, MbdbManifest *records);
    void swapIn(const QString &name, qint64 stamp);
    void step(const QString &name);

    QString m_mcc;
    MsgMessageList *m_messages;
    IOS6MessageDb *m_phoneDb;
    QDir m_backupDir;
    ProgressForm *m_progress;
    std::function<void(const QString &)> m_stepHook;

    QList<Sqlite3Row> m_targetMessages;
    QHash<QString, QList<qint64>> m_attachmentIdsByGuid;
    QHash<QString, QList<qint64>> m_chatIdsByGuid;
    MsgMessageList m_messagesWithAttachments;
    // The guids of the target's own message rows.
    QSet<QString> m_targetGuids;
    // Attachments of chosen messages whose guid names a target row that the
    // merged order inserts later, joined to that row once it is in.
    QHash<QString, QList<qint64>> m_pendingAttachmentIds;
};
