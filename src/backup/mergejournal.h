#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The restore merge's record of its writes into a backup folder, kept as
// "Manifest.mbdb.journal" beside Manifest.mbdb, so that no interruption
// leaves a backup whose sms.db and Manifest.mbdb disagree.
// While the merge writes its new files the record says "write" and lists the
// files it creates; once they are all on disk it says "swap", and only then
// are sms.db and Manifest.mbdb replaced (each by one rename, the old one kept
// under a second name until the end). recover(), run when the folder is next
// opened, finishes a swap that was recorded, and otherwise undoes the merge:
// it puts back what was replaced and removes the new files that Manifest.mbdb
// does not describe. Every step can be repeated after another interruption.
class MergeJournal
{
public:
    enum State { Write, Swap };

    MergeJournal(const QDir &backupDir, qint64 stamp);

    // The files a merge replaces, in the order it replaces them: the sms.db
    // file of the backup, then Manifest.mbdb.
    static QStringList replacedNames();
    // Where the merge stamped `stamp` writes the new file for `name`, and where
    // it keeps the old one during the swap.
    static QString newName(const QString &name, qint64 stamp);
    static QString asideName(const QString &name, qint64 stamp);
    static QString journalName();

    // Records the state durably (written, synced, then renamed into place);
    // throws std::runtime_error. createdNames are file names in the folder.
    void record(State state, const QStringList &createdNames);
    // Replaces the files after a recorded swap and ends the merge.
    void finish();
    // Puts the folder back as it was before the merge and ends it.
    void undo();

    // Finishes or undoes an interrupted merge of the folder; false when there
    // was none or it could not be completed (it is tried again next time).
    static bool recover(const QDir &backupDir);

private:
    bool load();
    bool renameOver(const QString &from, const QString &to) const;
    void removeRecord();
    QString path(const QString &name) const { return m_backupDir.absoluteFilePath(name); }

    QDir m_backupDir;
    qint64 m_stamp;
    State m_state = Write;
    QStringList m_created;
};
