#pragma once

#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

// Which files a recovery may put in place: the file names and the suffixes
// (".pdf", compared ignoring case) of what the run about to start writes.
struct ExportTargets
{
    QStringList names;
    QStringList suffixes;

    bool contains(const QString &fileName) const;
};

// What one export run writes, so that a failed or cancelled run removes only
// what it made and replaces no earlier file. Output files are written under
// temporary names beside their targets and renamed over them by commit();
// rollback() removes the temporaries and every file and folder the run
// created, newest first. Used by one thread.
// A run that is killed cannot clean up, so each folder that receives a
// temporary also gets a hidden record (".export.journal") naming the
// temporaries, and, once commit() starts, saying so. recoverFolder(), called
// before the next run writes into that folder, removes the temporaries of a
// run that never committed and finishes a commit that was cut short, so the
// folder never keeps a mix of old and new pages.
// An export folder is the user's and may hold a record planted by anyone, so
// the record is taken only for the names this class makes: each run has a
// random id that its record states first and every temporary carries
// (".<target>.<id>.partN", ".<target>.<id>.oldN").
class ExportOutputs
{
public:
    ExportOutputs();
    ExportOutputs(const ExportOutputs &) = delete;
    ExportOutputs &operator=(const ExportOutputs &) = delete;

    // Creates the folder with its missing parents, remembering each one made.
    bool makeFolder(const QString &path);
    // Copies a file to a target that does not exist yet and remembers the
    // copy; false (and nothing remembered) when the copy fails.
    bool copyNewFile(const QString &source, const QString &target);
    // Remembers a file the run created.
    void addCreatedFile(const QString &path);
    // A new temporary path beside target; commit() renames it over target.
    QString stage(const QString &target);
    // Renames every staged file over its target, all or none: when one
    // cannot be renamed, the earlier files are put back and
    // std::runtime_error names the file.
    void commit();
    // Removes the temporaries, then the created files and folders.
    void rollback();

    enum class Recovery
    {
        NothingFound, // no record, or an empty one
        Done,         // the record was carried out and removed
        Unverified,   // not a record this class wrote: nothing touched, logged
        Unfinished,   // a rename failed: the record stays for the next run
    };
    // Cleans up after a killed run that wrote into folder (see above). Only
    // a record that verifies is carried out: its first line gives a run id,
    // every line is one that a run writes, each name is a temporary of that
    // run for a target of `targets`, and each earlier file moved aside
    // belongs to a target the record also stages. Only regular files are
    // renamed or removed, never through a link; nothing else in the folder
    // is touched.
    static Recovery recoverFolder(const QString &folder, const ExportTargets &targets);
    // Called as commit() starts (with an empty name), after it moves an
    // earlier file aside (its temporary name) and after it puts each target
    // in place; tests copy the folder there to see what a kill would leave.
    void setCommitHook(std::function<void(const QString &target)> hook) { m_commitHook = std::move(hook); }

private:
    // A free hidden name beside target: ".name.<run id>.<kind>N".
    QString stagedName(const QString &target, const QString &kind) const;
    // Appends a line to the record of the folder holding target; a folder
    // whose record cannot be made is written without one.
    void note(const QString &target, const QByteArray &line);
    void noteAll(const QByteArray &line);
    void removeRecords();

    QString m_runId; // eight hex digits
    QList<QPair<QString, QString>> m_staged; // temporary, target
    QStringList m_createdFiles;
    QStringList m_createdFolders; // parents before children
    std::map<QString, std::unique_ptr<QFile>> m_records; // folder -> its open record
    std::function<void(const QString &)> m_commitHook;
};
