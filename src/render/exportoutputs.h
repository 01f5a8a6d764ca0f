#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What one export run writes, so that a failed or cancelled run removes only
// what it made and replaces no earlier file. Output files are written under
// temporary names beside their targets and renamed over them by commit();
// rollback() removes the temporaries and every file and folder the run
// created, newest first. Used by one thread.
class ExportOutputs
{
public:
    ExportOutputs() = default;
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

private:
    // A free hidden name beside target: ".name.<kind>N".
    static QString stagedName(const QString &target, const QString &kind);

    QList<QPair<QString, QString>> m_staged; // temporary, target
    QStringList m_createdFiles;
    QStringList m_createdFolders; // parents before children
};
