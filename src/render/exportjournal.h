#pragma once

#include "recordtwin.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

// Which files a recovery may put in place: the file names and the suffixes
// (".pdf", compared ignoring case) of what the run about to start writes.
struct ExportTargets
{
    QStringList names;
    QStringList suffixes;

    bool contains(const QString &fileName) const;
};

// The hidden record an export run keeps in a folder it writes into, so that
// the next run can clean up after a kill: ".export.journal", or, where
// another file holds that name (one this program cannot show it wrote),
// ".export.<run id>.journal". It is locked by its run for the run's life and
// states the run's random id, which every temporary carries
// (".<target>.<id>.partN", ".<target>.<id>.oldN"); the commit adds what it is
// about to rename. An export folder is the user's and may hold a record
// planted by anyone: each record has a twin in the data folder (RecordTwin),
// written before the record at each write and removed after it, and only a
// record with its twin is acted on.
class ExportJournal
{
public:
    // Makes the record, with its first line; std::runtime_error names the
    // folder (the record is hidden, the folder is the user's) and the reason
    // when it cannot be made.
    ExportJournal(const QString &folder, const QString &runId);
    // Closing releases the lock; the record stays, as a kill leaves it.
    ~ExportJournal();
    ExportJournal(const ExportJournal &) = delete;
    ExportJournal &operator=(const ExportJournal &) = delete;

    QString path() const { return m_file->fileName(); }
    // Appends lines, the twin first; std::runtime_error names the folder.
    void append(const QByteArray &lines);
    // Removes the record, then its twin.
    void remove();

    enum class Recovery
    {
        NothingFound, // no record, or an empty one (removed: it names nothing)
        Done,         // a record was carried out and removed
        Unverified,   // not a record this class wrote, or without its twin: nothing touched, logged
        Running,      // its run holds it: nothing touched
        Unfinished,   // a rename failed: the record stays for the next run
    };
    // Cleans up after killed runs that wrote into folder: every record there
    // (both names). Only a record that no run holds and that verifies is
    // carried out: its twin holds its bytes (or more: a kill between the two
    // writes), its first line gives a run id (the one of its name, when it
    // has one), every line is one that a run writes, each name is a
    // temporary of that run for a target of `targets`, and each earlier file
    // moved aside belongs to a target the record also stages. Only regular
    // files are renamed or removed, never through a link; nothing else in
    // the folder is touched. With several records, the first of Unfinished,
    // Unverified, Running, Done that one gave.
    static Recovery recover(const QString &folder, const ExportTargets &targets);

    // ".<target>.<run id>.<kind>N", the target's name fitted to leave room.
    static QString stagedFileName(const QString &target, const QString &runId, const QString &kind, int n);
    // "<temporary>/<target>", each name percent-encoded, so that a page name
    // holding a line feed or a "/" cannot break the record's lines.
    static QByteArray recordLine(const QString &staged, const QString &target);

private:
    QString m_folder;
    QString m_runId;
    std::unique_ptr<QFile> m_file; // open and locked; null once removed
    std::unique_ptr<RecordTwin> m_twin;
    QByteArray m_bytes; // written so far
};

// rename(2): replaces a file in one step.
bool renameExportFile(const QString &from, const QString &to);
