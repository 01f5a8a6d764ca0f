#include "mergejournal.h"

#include "filesync.h"
#include "mbdbrecord.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

// A record lists one line per created file (about 50 bytes): this is room for
// far more attachments than a merge copies, and bounds what a planted record
// can make us read.
constexpr qint64 kMaxRecordBytes = 8 * 1024 * 1024;

const QString kManifestName = QStringLiteral("Manifest.mbdb");

// Created files are backup files, named by their 40-digit id; the record
// never names anything else, so a damaged one cannot point elsewhere.
bool isBackupFileId(const QString &name)
{
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{40}$"));
    return id.match(name).hasMatch();
}

} // namespace

MergeJournal::MergeJournal(const QDir &backupDir, qint64 stamp) : m_backupDir(backupDir), m_stamp(stamp) {}

QStringList MergeJournal::replacedNames()
{
    return {backupFileId(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db")), kManifestName};
}

QString MergeJournal::newName(const QString &name, qint64 stamp)
{
    return name + ".new-" + QString::number(stamp);
}

QString MergeJournal::asideName(const QString &name, qint64 stamp)
{
    return name + '-' + QString::number(stamp);
}

QString MergeJournal::journalName()
{
    return kManifestName + ".journal";
}

void MergeJournal::record(State state, const QStringList &createdNames)
{
    QByteArray text = "merge 1\nstamp " + QByteArray::number(m_stamp) + "\nstate " +
                      (state == Swap ? "swap" : "write") + '\n';
    for (const QString &name : createdNames) {
        if (!isBackupFileId(name))
            throw std::runtime_error(QString("MergeJournal::record, not a backup file: %1.").arg(name).toUtf8().toStdString());
        text += "created " + name.toLatin1() + '\n';
    }
    QSaveFile file(path(journalName()));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw std::runtime_error(QString("can not write %1.").arg(path(journalName())).toUtf8().toStdString());
    // The record must be on disk before any step it allows.
    if (!syncFileToDisk(path(journalName())) || !syncFolderToDisk(m_backupDir.absolutePath()))
        throw std::runtime_error(QString("can not write %1.").arg(path(journalName())).toUtf8().toStdString());
    m_state = state;
    m_created = createdNames;
}

bool MergeJournal::renameOver(const QString &from, const QString &to) const
{
    // rename() replaces the target in one step: the name always holds a whole file.
    return std::rename(QFile::encodeName(path(from)).constData(), QFile::encodeName(path(to)).constData()) == 0;
}

void MergeJournal::removeRecord()
{
    QFile::remove(path(journalName()));
    syncFolderToDisk(m_backupDir.absolutePath());
}

void MergeJournal::finish()
{
    // The new files were on disk before the swap was recorded; a name whose
    // new file is gone was already replaced.
    for (const QString &name : replacedNames()) {
        const QString fresh = newName(name, m_stamp);
        if (QFileInfo(path(fresh)).isFile() && !renameOver(fresh, name))
            throw std::runtime_error(QString("can not overwrite %1.").arg(path(name)).toUtf8().toStdString());
    }
    if (!syncFolderToDisk(m_backupDir.absolutePath()))
        throw std::runtime_error(QString("can not write %1.").arg(m_backupDir.absolutePath()).toUtf8().toStdString());
    // The kept old files go before the record: a record without them finishes at once.
    for (const QString &name : replacedNames())
        QFile::remove(path(asideName(name, m_stamp)));
    syncFolderToDisk(m_backupDir.absolutePath());
    removeRecord();
}

void MergeJournal::undo()
{
    // From here an interruption undoes the rest instead of finishing.
    if (m_state == Swap)
        record(Write, m_created);
    const QStringList names = replacedNames();
    for (int i = names.size() - 1; i >= 0; --i) {
        const QString aside = asideName(names.at(i), m_stamp);
        if (QFileInfo(path(aside)).isFile() && !renameOver(aside, names.at(i)))
            throw std::runtime_error(QString("can not overwrite %1.").arg(path(names.at(i))).toUtf8().toStdString());
        QFile::remove(path(newName(names.at(i), m_stamp)));
    }
    syncFolderToDisk(m_backupDir.absolutePath());

    // Only files the restored Manifest.mbdb does not describe are removed: a
    // damaged record can never take a file of the backup with it.
    MbdbManifest records;
    try {
        records = readMbdb(path(kManifestName));
    } catch (const std::exception &e) {
        qWarning("MergeJournal::undo, created files kept: %s", e.what());
        removeRecord();
        return;
    }
    QSet<QString> described;
    for (const MbdbRecord &record : qAsConst(records))
        described.insert(record.fileId());
    for (const QString &name : qAsConst(m_created)) {
        if (!described.contains(name))
            QFile::remove(path(name));
    }
    syncFolderToDisk(m_backupDir.absolutePath());
    removeRecord();
}

bool MergeJournal::load()
{
    QFile file(path(journalName()));
    if (QFileInfo(file.fileName()).isSymLink() || !file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxRecordBytes) {
        qWarning("MergeJournal::load, record of %lld bytes left alone.", file.size());
        return false;
    }
    // The size read, not the bound: read() sets aside as many bytes as asked.
    const QList<QByteArray> lines = file.read(file.size()).split('\n');
    if (lines.size() < 3 || lines.at(0) != "merge 1" || !lines.at(1).startsWith("stamp ") ||
        !lines.at(2).startsWith("state "))
        return false;
    bool ok = false;
    m_stamp = lines.at(1).mid(6).toLongLong(&ok);
    const QByteArray state = lines.at(2).mid(6);
    if (!ok || m_stamp < 0 || (state != "swap" && state != "write"))
        return false;
    m_state = state == "swap" ? Swap : Write;
    m_created.clear();
    for (int i = 3; i < lines.size(); ++i) {
        const QString name = QString::fromLatin1(lines.at(i).mid(8));
        if (lines.at(i).startsWith("created ") && isBackupFileId(name))
            m_created << name;
    }
    return true;
}

bool MergeJournal::recover(const QDir &backupDir)
{
    MergeJournal journal(backupDir, 0);
    if (!journal.load())
        return false;
    try {
        if (journal.m_state == Swap)
            journal.finish();
        else
            journal.undo();
        return true;
    } catch (const std::exception &e) {
        qWarning("MergeJournal::recover, %s", e.what());
        return false;
    }
}
