#pragma once

#include "exportjournal.h"
#include "filelock.h"

#include <QFile>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

// What one export run writes, so that a failed or cancelled run removes only
// what it made and replaces no earlier file. Output files are written under
// temporary names beside their targets and renamed over them by commit();
// rollback() removes the temporaries, every file the run created while it is
// still the one it made, and each folder it made once that is empty (another
// writer may have put files there meanwhile), newest first. Used by one
// thread.
// One run at a time writes into a folder: a run holds an exclusive lock
// (FileLock) on each folder it writes into for its whole life, and a second
// run is refused.
// A run that is killed cannot clean up, so each folder that receives a
// temporary also gets the run's record (ExportJournal); commit() first adds
// what it is about to rename. recoverFolder(), called before the next run
// writes into that folder, removes the temporaries of a run that never
// committed and finishes a commit that was cut short, so the folder never
// keeps a mix of old and new pages.
// The first folder a run holds is the one it writes into: the user's, which
// may be reached through links. Below it the run passes only through real
// folders and writes only where nothing or a regular file stands: a link, a
// pipe, a device, or a file where a folder goes is refused by name
// (std::runtime_error) and never followed or opened.
class ExportOutputs
{
public:
    ExportOutputs();
    ExportOutputs(const ExportOutputs &) = delete;
    ExportOutputs &operator=(const ExportOutputs &) = delete;

    ~ExportOutputs();

    // Takes the run's lock of a folder that exists (the first one is the
    // run's folder); std::runtime_error
    // ("Another export into ... is running") when another run holds it, and
    // naming the folder and the reason when it cannot be locked at all. A
    // folder this run made and another run holds is that run's from then on:
    // rollback() leaves it.
    void holdFolder(const QString &folder);
    // Creates the folder with its missing parents, remembering each one made;
    // false when it cannot be made, with the reason in words in *why. Below
    // the run's folder, std::runtime_error naming the first entry on the way
    // that is not a folder.
    bool makeFolder(const QString &path, QString *why = nullptr);
    // Copies a file to a target that does not exist yet and remembers the
    // copy; false (and nothing remembered) when a regular file stands there
    // or the source cannot be read (`why` gets the reason). The copy gets no
    // more permission than the source has and is on disk when commit()
    // begins. std::runtime_error as checkFilePlace() refuses, and naming the
    // target when it cannot be written (a full disk).
    bool copyNewFile(const QString &source, const QString &target, QString *why = nullptr);
    // The same from a file open for reading (a source's file, opened once
    // through its checks), from where it stands.
    bool copyNewFile(QFile &source, const QString &target, QString *why = nullptr);
    // std::runtime_error naming the entry when a file of the run may not go
    // to `path`: something other than a folder on the way down from the
    // run's folder, or other than a regular file at `path` itself.
    void checkFilePlace(const QString &path) const;
    // The same for a folder: something other than a folder on the way down
    // from the run's folder to `path`, `path` itself included.
    void checkFolderPlace(const QString &path) const;
    // Remembers a file the run created, by its identity: call it once the
    // file exists.
    void addCreatedFile(const QString &path);
    // A new temporary path beside target; commit() renames it over target.
    // std::runtime_error when another run holds target's folder, or the
    // run's record or twin cannot be written there.
    QString stage(const QString &target);
    // Renames every staged file over its target, all or none: when one
    // cannot be renamed, the earlier files are put back and
    // std::runtime_error names the file.
    void commit();
    // Removes the temporaries, then the created files and folders. A file is
    // removed only while it is still the one this run made.
    void rollback();

    using Recovery = ExportJournal::Recovery;
    // Cleans up after killed runs that wrote into folder: ExportJournal::recover().
    static Recovery recoverFolder(const QString &folder, const ExportTargets &targets)
    {
        return ExportJournal::recover(folder, targets);
    }
    // Called as commit() starts (with an empty name), after it moves an
    // earlier file aside (its temporary name) and after it puts each target
    // in place; tests copy the folder there to see what a kill would leave.
    void setCommitHook(std::function<void(const QString &target)> hook) { m_commitHook = std::move(hook); }

private:
    // A file the run put in place, known by its device and inode.
    struct Placed
    {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;
    };

    // A free hidden name beside target: ".name.<run id>.<kind>N", none of `taken`.
    QString stagedName(const QString &target, const QString &kind, const QSet<QString> &taken = {}) const;
    // What commit() is about to do, added to each record: every temporary
    // with its target, "commit", and each earlier file's name aside.
    void noteCommit(const QList<QPair<QString, QString>> &asides);
    void removeRecords();
    // Syncs the folders that received copies, and those the run made, so
    // that the copies' names are on disk before the run is done.
    void syncCopiedFolders();
    static Placed placed(const QString &path);
    static bool isStill(const Placed &file);

    // Throws when what stands below the run's folder on the way to `folder`
    // (itself included) is not a folder.
    void refuseNonFolderOnWay(const QString &folder) const;

    QString m_runId; // eight hex digits
    QString m_folder; // the first one held: links in it are the user's
    QList<QPair<QString, QString>> m_staged; // temporary, target
    QList<Placed> m_createdFiles;
    QStringList m_createdFolders; // parents before children
    QSet<QString> m_copiedInto; // folders that received copies, synced by commit()
    std::map<QString, std::unique_ptr<FileLock>> m_heldFolders; // folder -> its lock
    std::map<QString, std::unique_ptr<ExportJournal>> m_records; // folder -> its record
    std::function<void(const QString &)> m_commitHook;
};
