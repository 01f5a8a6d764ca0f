#pragma once

#include <QString>

// A flock(2) lock on a folder or a lock file, released when the object goes
// (and by a kill: the lock goes with the descriptor). One rule for every lock
// of the program: only "already locked" means another holder; any other
// refusal (some network file systems lock nothing) lets the caller go on
// unlocked, and the log names the path and the system's reason.
class FileLock
{
public:
    enum class State
    {
        Held,
        Busy,     // another descriptor holds it
        Unlocked, // cannot be locked here: go on without
    };

    // Opens a folder, or a lock file made when missing (createFile; never
    // through a link). A path that cannot be opened is Unlocked.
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

    // Test seam: while not 0, every flock fails with this error.
    static void setFailureForTests(int error);

private:
    State take(int operation);

    QString m_path;
    int m_fd = -1;
};
