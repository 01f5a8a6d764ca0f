#pragma once

#include "filelock.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>
#include <QStringList>

// The restore merge's record of its writes into a backup folder, kept as
// "Manifest.mbdb.journal" beside Manifest.mbdb, so that no interruption
// leaves a backup whose sms.db and Manifest.mbdb disagree.
// The first record says "write": it holds sms.db and Manifest.mbdb as they
// are, the new sms.db and every file the merge creates, each with the size
// and SHA-1 it has once whole. Once every new file is on disk a second record
// says "swap" and adds the new Manifest.mbdb; only then are sms.db and
// Manifest.mbdb replaced (each by one rename, the old one kept under a second
// name, its "aside", which stays after the merge so that it can be put back
// by hand). recover(), run when the folder is next opened, finishes a swap
// that was recorded, and otherwise undoes the merge: it puts back what was
// replaced and removes the new files, whole or cut short.
// A backup is evidence, and a record is a file anyone can plant or compute:
// a record is acted on only when it is the program's own, that is when its
// twin in the data folder (RecordTwin, written and synced before the record
// at each write, removed after it) holds the same bytes. Even then it must
// name the folder it lies in and match the folder as it stands in every file
// it speaks of; otherwise it is left as it is and nothing changes. A file is
// renamed or removed only when it is a regular file (a link is not followed)
// and never when the Manifest.mbdb in place describes it. A merge and a
// recovery hold the folder's lock (flock on the folder itself) while they
// run; a recovery leaves a locked folder alone. Every step can be repeated
// after another interruption.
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

    // Size and SHA-1 of a regular file; a size below 0 for no file.
    struct Digest
    {
        qint64 size = -1;
        QByteArray sha1;
        bool isFile() const { return size >= 0; }
        bool operator==(const Digest &other) const { return size == other.size && sha1 == other.sha1; }
        bool operator!=(const Digest &other) const { return !(*this == other); }
        // "<size> <sha1 in hex>", or "none".
        QByteArray text() const;
        // False for a text that is neither.
        static bool fromText(const QByteArray &text, Digest *digest);
    };
    // The digest of the file at path: no digest when nothing has that name;
    // std::runtime_error when it is not a regular file or cannot be read.
    static Digest digestOf(const QString &path);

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

    // Takes the folder's lock without waiting, until this object goes: Busy
    // when another merge or recovery (of any process) holds it, Refused when
    // the folder cannot be locked (lockRefusal() names it and the reason).
    FileLock::State tryLock();
    QString lockRefusal() const { return m_lockRefusal; }

    // Records, durably and before the first write, sms.db and Manifest.mbdb
    // as they are, the digest the new sms.db will have and the files to be
    // created (names in the folder) with theirs. Throws std::runtime_error.
    void begin(const Digest &newDatabase, const QHash<QString, Digest> &created);
    // Records that every new file is on disk, with the new Manifest.mbdb's
    // digest: from here an interruption finishes the swap.
    void recordSwap();
    // Replaces the files after a recorded swap and ends the merge; the asides
    // stay. Throws std::runtime_error, the folder then unchanged or repeatable.
    void finish();
    // Puts the folder back as it was before the merge and ends it. When no
    // record can say so, the record in place loses its twins first, so that
    // no later opening finishes the merge.
    void undo();

    // Finishes or undoes an interrupted merge of the folder, and removes the
    // temporary file an interrupted save of a record left, where the twins
    // show it is the program's own (its name noted before it was made, its
    // bytes the start of the record being saved); any other file is kept.
    static Recovery recover(const QDir &backupDir);

    // The longest record read.
    static constexpr qint64 kMaxRecordBytes = 8 * 1024 * 1024;

private:
    struct Entry;
    struct Step;

    QString load(const QByteArray &text);
    void writeRecord();
    QList<Step> judge() const;
    void finishSwap(const QList<Step> &steps);
    void undoWrite(const QList<Step> &steps);
    void complete();
    void removeSaveLeftovers() const;
    Entry inspect(const QString &name) const;
    void removeRecord();
    void removeTwins() const;
    QString path(const QString &name) const { return m_backupDir.absoluteFilePath(name); }

    QDir m_backupDir;
    qint64 m_stamp;
    State m_state = Write;
    QHash<QString, Digest> m_before;  // replaced names as they were
    QHash<QString, Digest> m_written; // the new names, once whole
    QHash<QString, Digest> m_created; // files the merge creates, once whole
    int m_lockFd = -1;
    QString m_lockRefusal;
};
