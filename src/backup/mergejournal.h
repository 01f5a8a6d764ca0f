#pragma once

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

// The restore merge's record of its writes into a backup folder, kept as
// "Manifest.mbdb.journal" beside Manifest.mbdb, so that no interruption
// leaves a backup whose sms.db and Manifest.mbdb disagree.
// While the merge writes its new files the record says "write" and lists the
// files it creates; once they are all on disk it says "swap", and only then
// are sms.db and Manifest.mbdb replaced (each by one rename, the old one kept
// under a second name, its "aside", which stays after the merge so that it
// can be put back by hand). recover(), run when the folder is next opened,
// finishes a swap that was recorded, and otherwise undoes the merge: it puts
// back what was replaced and removes the new files.
// A backup is evidence, and a record is a file anyone can plant: the record
// names the folder it was written in and holds the size and SHA-1 of every
// file it may rename or remove (sms.db and Manifest.mbdb as they were, and
// each new file once written). A record that does not match the folder as it
// stands, in every file it speaks of, is left as it is and nothing changes;
// a file is renamed or removed only when it is a regular file (a link is not
// followed) matching its digest, and never when the Manifest.mbdb in place
// describes it. A recovery removes no file that stood as sms.db or
// Manifest.mbdb: the old ones stay aside, a new one is renamed back to its
// new name. A merge and a recovery hold the folder's lock (flock on the
// folder itself) while they run; a recovery leaves a locked folder alone.
// Every step can be repeated after another interruption.
class MergeJournal
{
public:
    enum State { Write, Swap };

    // What recover() did; text is empty for None and Completed and otherwise
    // says, HTML-escaped, what was left and why.
    struct Recovery
    {
        enum Outcome { None, Completed, LeftAlone, Busy, Failed };
        Outcome outcome = None;
        QString text;
    };

    MergeJournal(const QDir &backupDir, qint64 stamp);
    ~MergeJournal();
    MergeJournal(const MergeJournal &) = delete;
    MergeJournal &operator=(const MergeJournal &) = delete;

    // The files a merge replaces, in the order it replaces them: the sms.db
    // file of the backup, then Manifest.mbdb.
    static QStringList replacedNames();
    // Where the merge stamped `stamp` writes the new file for `name`, and where
    // it keeps the old one from the swap on.
    static QString newName(const QString &name, qint64 stamp);
    static QString asideName(const QString &name, qint64 stamp);
    static QString journalName();

    // Takes the folder's lock without waiting, until this object goes; false
    // when another merge or recovery (of any process) holds it.
    bool tryLock();

    // Records the state durably (written, synced, then renamed into place);
    // throws std::runtime_error. createdNames are file names in the folder.
    // The first call takes the digests of sms.db and Manifest.mbdb as they
    // are; each call adds those of the new files written since.
    void record(State state, const QStringList &createdNames);
    // Replaces the files after a recorded swap and ends the merge; the asides
    // stay. Throws std::runtime_error, the folder then unchanged or repeatable.
    void finish();
    // Puts the folder back as it was before the merge and ends it.
    void undo();

    // Finishes or undoes an interrupted merge of the folder, and removes the
    // temporary files an interrupted save of a record leaves.
    static Recovery recover(const QDir &backupDir);

    // The longest record read.
    static constexpr qint64 kMaxRecordBytes = 8 * 1024 * 1024;

private:
    // Size and SHA-1 of a regular file; a size below 0 for no file.
    struct Digest
    {
        qint64 size = -1;
        QByteArray sha1;
        bool isFile() const { return size >= 0; }
        bool operator==(const Digest &other) const { return size == other.size && sha1 == other.sha1; }
    };
    struct Entry;

    QString load(bool *oldFormat);
    void writeRecord();
    void complete();
    void removeSaveLeftovers() const;
    Entry inspect(const QString &name) const;
    void removeRecord();
    QString path(const QString &name) const { return m_backupDir.absoluteFilePath(name); }

    QDir m_backupDir;
    qint64 m_stamp;
    State m_state = Write;
    QStringList m_created;
    bool m_haveBefore = false;
    QHash<QString, Digest> m_before;  // replaced names as they were
    QHash<QString, Digest> m_written; // new names and created files, once written
    int m_lockFd = -1;
    // This object wrote the record in place (this run's merge), under its lock.
    bool m_ownRecord = false;
};
