#pragma once

#include <QString>

// The program's locks, all taken with FileLock, and what each guards:
//
//   lock                                     guards
//   <cache folder>/.phone-folder-copy.lock   the copy of a phone folder's databases into its cache
//                                            folder (copyPhoneFolderDatabases)
//   <cache folder> itself                    a backup's files copied into its cache folder: shared by
//                                            each run, exclusive to remove killed runs' leftovers
//                                            (ITunesCacheSMSThread)
//   <folder>/.recycle.db.lock                the recovery database: its judging, setting aside and
//                                            creation (MessageRecycleDb::open) and each run that
//                                            stores into it (MessageRecycleDb::lockForFill)
//   <export folder> itself                   an export run's files and record, from its first file to
//                                            its commit (ExportOutputs::holdFolder)
//   the export run's record in that folder   that the run still lives, for a later run's recovery
//                                            (ExportJournal, flock of its own, under the folder's lock)
//   <backup folder> itself                   the write-back of messages into a backup, and the
//                                            finishing or undoing of one interrupted (MergeJournal)
//
// Busy (another holder) is waited for or refused as each road says. Refused
// (the lock cannot be taken at all) stops the road with an error naming the
// lock and the system's reason: no road that a lock guards runs without it.
namespace lockfiles {
// In the cache folder of a phone folder.
constexpr char kPhoneFolderCopy[] = ".phone-folder-copy.lock";
} // namespace lockfiles

// A flock(2) lock on a folder or a lock file, released when the object goes
// (and by a kill: the lock goes with the descriptor).
class FileLock
{
public:
    enum class State
    {
        Held,
        Busy,    // another descriptor holds it
        Refused, // cannot be locked: reason() says why
    };

    // Opens a folder, or a lock file made when missing (createFile). A lock
    // file must be a regular file: a link, folder or FIFO at its name is
    // refused, and opening never waits on it.
    explicit FileLock(const QString &path, bool createFile = false);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Without waiting; `shared` for a shared lock. Held also converts a lock
    // held already.
    State tryLock(bool shared = false);
    // Waits while another holds it.
    State lock(bool shared = false);
    // Hands the descriptor, locked or not, to the caller (-1 when none).
    int release();

    QString path() const { return m_path; }
    // The system's reason for the last Refused.
    QString reason() const { return m_reason; }
    // "<path> cannot be locked (<reason>)", for the error of a refused lock.
    QString refusal() const;

    // Test seam: while not 0, every flock fails with this error.
    static void setFailureForTests(int error);

private:
    State take(int operation);
    void refuse(const QString &reason);

    QString m_path;
    QString m_reason;
    int m_fd = -1;
};
