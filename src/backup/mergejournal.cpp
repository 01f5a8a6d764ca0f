#include "mergejournal.h"

#include "filelock.h"
#include "filesync.h"
#include "mbdbrecord.h"
#include "recordtwin.h"
#include "safepath.h"
#include "savefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

const QString kManifestName = QStringLiteral("Manifest.mbdb");
const QByteArray kFormat = "merge 3";
// Records of earlier versions: without digests ("merge 1") or without a
// twin ("merge 2"), so they cannot be verified.
const QList<QByteArray> kOldFormats{"merge 1", "merge 2"};
const QString kTwinKind = QStringLiteral("merge");
// The twin of the record being written, until the record is in place: a
// kill between the two writes leaves a record that one of them matches.
const QString kNextTwinKey = QStringLiteral("next");
// The name of the temporary a record's save writes, until the save ends.
const QString kSaveTwinKey = QStringLiteral("save");
constexpr int kDigestBlockBytes = 64 * 1024;

// A record that does not match the folder as it stands: nothing is changed.
class Unverified : public std::runtime_error
{
public:
    explicit Unverified(const QString &text) : std::runtime_error(text.toUtf8().toStdString()) {}
};

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// Created files are backup files, named by their 40-digit id; the record
// never names anything else, so a damaged one cannot point elsewhere.
bool isBackupFileId(const QString &name)
{
    static const QRegularExpression id(QStringLiteral("^[0-9a-f]{40}$"));
    return id.match(name).hasMatch();
}

QString canonicalFolder(const QDir &dir)
{
    const QString canonical = dir.canonicalPath();
    return canonical.isEmpty() ? dir.absolutePath() : canonical;
}

} // namespace

struct MergeJournal::Entry
{
    bool exists = false;
    bool regular = false;
    Digest digest;
    // A regular file with the recorded size and digest.
    bool is(const Digest &expected) const { return regular && expected.isFile() && digest == expected; }
};

// One replaced file as the folder holds it: in place, aside and new.
struct MergeJournal::Step
{
    QString name;
    Entry target, aside, fresh;
    Digest before, written;
    bool targetIsOld = false;
    bool targetIsNew = false;
};

QByteArray MergeJournal::Digest::text() const
{
    return isFile() ? QByteArray::number(size) + ' ' + sha1.toHex() : QByteArray("none");
}

bool MergeJournal::Digest::fromText(const QByteArray &text, Digest *digest)
{
    *digest = Digest();
    if (text == "none")
        return true;
    const QList<QByteArray> fields = text.split(' ');
    bool sizeOk = false;
    const qint64 size = fields.size() == 2 ? fields.at(0).toLongLong(&sizeOk) : -1;
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    if (!sizeOk || size < 0 || !hex.match(QString::fromLatin1(fields.at(1))).hasMatch())
        return false;
    digest->size = size;
    digest->sha1 = QByteArray::fromHex(fields.at(1));
    return true;
}

MergeJournal::Digest MergeJournal::digestOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT)
        return Digest();
    QFile file;
    QString error;
    if (!openRegularFile(file, path, &error))
        throwText(QString("%1: %2").arg(path, error));
    QCryptographicHash hash(QCryptographicHash::Sha1);
    Digest digest;
    digest.size = 0;
    for (;;) {
        const QByteArray block = file.read(kDigestBlockBytes);
        if (block.isEmpty())
            break;
        digest.size += block.size();
        hash.addData(block);
    }
    if (file.error() != QFileDevice::NoError)
        throwText(QString("%1: %2").arg(path, file.errorString()));
    digest.sha1 = hash.result();
    return digest;
}

MergeJournal::MergeJournal(const QDir &backupDir, qint64 stamp) : m_backupDir(backupDir), m_stamp(stamp) {}

MergeJournal::~MergeJournal()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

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

FileLock::State MergeJournal::tryLock()
{
    if (m_lockFd >= 0)
        return FileLock::State::Held;
    // The folder itself carries the lock: no lock file is left in the backup.
    FileLock lock(m_backupDir.absolutePath());
    const FileLock::State state = lock.tryLock();
    if (state == FileLock::State::Held)
        m_lockFd = lock.release();
    if (state == FileLock::State::Refused)
        m_lockRefusal = lock.refusal();
    return state;
}

MergeJournal::Entry MergeJournal::inspect(const QString &name) const
{
    Entry entry;
    struct stat info;
    if (::lstat(QFile::encodeName(path(name)).constData(), &info) != 0)
        return entry;
    entry.exists = true;
    if (!S_ISREG(info.st_mode))
        return entry;
    try {
        entry.digest = digestOf(path(name));
        entry.regular = entry.digest.isFile();
    } catch (const std::exception &) {
    }
    return entry;
}

void MergeJournal::begin(const Digest &newDatabase, const QHash<QString, Digest> &created)
{
    // The files as they are before the merge; nothing new is written yet.
    m_before.clear();
    for (const QString &name : replacedNames()) {
        const Entry entry = inspect(name);
        if (entry.exists && !entry.regular)
            throwText(QString("%1 is not a regular file.").arg(path(name)));
        m_before.insert(name, entry.digest);
    }
    if (!m_before.value(kManifestName).isFile())
        throwText(QString("can not find %1.").arg(path(kManifestName)));
    m_written.clear();
    m_written.insert(newName(replacedNames().first(), m_stamp), newDatabase);
    m_created = created;
    m_state = Write;
    writeRecord();
}

void MergeJournal::recordSwap()
{
    const QString manifest = newName(kManifestName, m_stamp);
    const Entry entry = inspect(manifest);
    if (!entry.regular)
        throwText(QString("%1 is not a regular file.").arg(path(manifest)));
    m_written.insert(manifest, entry.digest);
    m_state = Swap;
    writeRecord();
}

void MergeJournal::writeRecord()
{
    QByteArray text = kFormat + "\nstamp " + QByteArray::number(m_stamp) + "\nstate " +
                      (m_state == Swap ? "swap" : "write") + "\nfolder " +
                      QUrl::toPercentEncoding(canonicalFolder(m_backupDir), "/") + '\n';
    for (const QString &name : replacedNames())
        text += "before " + name.toLatin1() + ' ' + m_before.value(name).text() + '\n';
    QStringList written = m_written.keys();
    written.sort();
    for (const QString &name : qAsConst(written))
        text += "written " + name.toLatin1() + ' ' + m_written.value(name).text() + '\n';
    QStringList created = m_created.keys();
    created.sort();
    for (const QString &name : qAsConst(created))
        text += "created " + name.toLatin1() + ' ' + m_created.value(name).text() + '\n';

    // The twin of the new record is on disk before the record; the twin of
    // the record in place stays until the new one has taken its place.
    const RecordTwin twin(kTwinKind, m_backupDir.absolutePath());
    const RecordTwin next(kTwinKind, m_backupDir.absolutePath(), kNextTwinKey);
    next.write(text);
    // The temporary's name is noted before the file is made: a kill inside
    // the save leaves a file that the next opening can show is its own.
    const RecordTwin save(kTwinKind, m_backupDir.absolutePath(), kSaveTwinKey);
    const QString random = QString::number(QRandomGenerator::system()->generate64(), 16);
    const QString temporary = journalName() + ".save-" + random.rightJustified(16, '0');
    save.write(temporary.toLatin1());
    // The record must be on disk before any step it allows.
    SaveFileOptions durable;
    durable.durable = true;
    const QString why = saveFileThrough(path(journalName()), temporary, text, durable);
    save.remove();
    if (!why.isEmpty())
        throwText(QString("can not write %1 (%2).").arg(path(journalName()), why));
    twin.write(text);
    next.remove();
}

void MergeJournal::removeRecord()
{
    QFile::remove(path(journalName()));
    syncFolderToDisk(m_backupDir.absolutePath());
    removeTwins();
}

void MergeJournal::removeTwins() const
{
    RecordTwin(kTwinKind, m_backupDir.absolutePath()).remove();
    RecordTwin(kTwinKind, m_backupDir.absolutePath(), kNextTwinKey).remove();
}

void MergeJournal::finish()
{
    if (m_state != Swap)
        throwText(QString("MergeJournal::finish, no swap recorded in %1.").arg(m_backupDir.absolutePath()));
    complete();
}

void MergeJournal::undo()
{
    // From here an interruption undoes the rest instead of finishing.
    if (m_state == Swap) {
        m_state = Write;
        try {
            writeRecord();
        } catch (const std::exception &e) {
            // No record could turn the swap back (a full disk). The swap
            // record in place, or its pending twin, would have the next
            // opening finish a merge that this run reports as failed: with
            // its twins gone it is no longer the program's own, and the merge
            // is undone here. An interruption now leaves the record alone.
            qWarning("MergeJournal::undo, the swap record loses its twins: %s", e.what());
            removeTwins();
        }
    }
    complete();
}

void MergeJournal::complete()
{
    const QList<Step> steps = judge();
    if (m_state == Swap)
        finishSwap(steps);
    else
        undoWrite(steps);
}

// Judges every file the record speaks of before the first change. Throws
// Unverified when the folder does not match the record.
QList<MergeJournal::Step> MergeJournal::judge() const
{
    const auto refuse = [](const QString &name, const char *why) {
        throw Unverified(QString("%1 %2").arg(name, QString::fromLatin1(why)));
    };
    QList<Step> steps;
    for (const QString &name : replacedNames()) {
        Step step;
        step.name = name;
        step.target = inspect(name);
        step.aside = inspect(asideName(name, m_stamp));
        step.fresh = inspect(newName(name, m_stamp));
        step.before = m_before.value(name);
        step.written = m_written.value(newName(name, m_stamp));
        step.targetIsOld = step.before.isFile() ? step.target.is(step.before) : !step.target.exists;
        // The new file is taken as in place only beside the old one it
        // replaced, or where the merge created the file.
        step.targetIsNew = step.target.is(step.written) &&
                           (step.before.isFile() ? step.aside.is(step.before) : m_created.contains(name));
        if (!step.targetIsOld && !step.targetIsNew) {
            if (step.before.isFile() && step.target.is(step.written) && !step.aside.exists)
                refuse(asideName(name, m_stamp), "is missing");
            refuse(name, "differs from the record");
        }
        if (step.aside.exists && !(step.before.isFile() && step.aside.is(step.before)))
            refuse(asideName(name, m_stamp), "differs from the record");
        if (step.fresh.exists && step.targetIsNew && !step.targetIsOld)
            refuse(newName(name, m_stamp), "and the file it replaced are both there");
        if (m_state == Swap) {
            if (!step.written.isFile())
                refuse(newName(name, m_stamp), "has no digest in the record");
            if (step.fresh.exists && !step.fresh.is(step.written))
                refuse(newName(name, m_stamp), "differs from the record");
            if (step.fresh.exists ? !step.targetIsOld : !step.targetIsNew)
                refuse(name, "is neither the old nor the new file");
        }
        steps << step;
    }
    if (m_state == Swap) {
        // The new Manifest.mbdb describes every created file as recorded.
        for (auto it = m_created.cbegin(); it != m_created.cend(); ++it) {
            if (!replacedNames().contains(it.key()) && !inspect(it.key()).is(it.value()))
                refuse(it.key(), "differs from the record");
        }
    }
    return steps;
}

void MergeJournal::finishSwap(const QList<Step> &steps)
{
    for (const Step &step : steps) {
        if (!step.fresh.exists)
            continue; // replaced already
        // The old file keeps its second name, as the merge's swap gives it.
        const QString aside = path(asideName(step.name, m_stamp));
        if (step.target.exists && !step.aside.exists && !linkFileName(path(step.name), aside) &&
            (!copyToNewFile(path(step.name), aside) || !syncFileToDisk(aside)))
            throwText(QString("can not overwrite %1.").arg(aside));
        if (std::rename(QFile::encodeName(path(newName(step.name, m_stamp))).constData(),
                        QFile::encodeName(path(step.name)).constData()) != 0)
            throwText(QString("can not overwrite %1.").arg(path(step.name)));
    }
    if (!syncFolderToDisk(m_backupDir.absolutePath()))
        throwText(QString("can not write %1.").arg(m_backupDir.absolutePath()));
    removeRecord();
}

// Puts the old files back and removes the new ones, whole or cut short by
// an interruption: the record names every one before it is written.
void MergeJournal::undoWrite(const QList<Step> &steps)
{
    // What the Manifest.mbdb in place describes, or the one put back, is
    // never removed.
    QSet<QString> described;
    bool knowsDescribed = true;
    try {
        QStringList manifests{kManifestName};
        if (steps.last().aside.exists)
            manifests << asideName(kManifestName, m_stamp);
        for (const QString &manifest : qAsConst(manifests)) {
            const MbdbManifest records = readMbdb(path(manifest));
            for (const MbdbRecord &record : records)
                described.insert(record.fileId());
        }
    } catch (const std::exception &e) {
        knowsDescribed = false;
        qWarning("MergeJournal::complete, created files kept: %s", e.what());
    }
    const auto mayRemove = [&](const QString &name) { return knowsDescribed && !described.contains(name); };
    const auto removeRegular = [this](const QString &name) {
        struct stat info;
        if (::lstat(QFile::encodeName(path(name)).constData(), &info) != 0)
            return;
        if (!S_ISREG(info.st_mode))
            qWarning("MergeJournal::complete, %s is not a regular file; kept.", qUtf8Printable(name));
        else if (!QFile::remove(path(name)))
            qWarning("MergeJournal::complete, cannot remove %s.", qUtf8Printable(name));
    };

    const QStringList names = replacedNames();
    for (int i = steps.size() - 1; i >= 0; --i) {
        const Step &step = steps.at(i);
        const bool newInPlace = step.targetIsNew && !step.targetIsOld;
        if (step.aside.exists) {
            if (std::rename(QFile::encodeName(path(asideName(step.name, m_stamp))).constData(),
                            QFile::encodeName(path(step.name)).constData()) != 0)
                throwText(QString("can not overwrite %1.").arg(path(step.name)));
        } else if (newInPlace && mayRemove(step.name)) {
            removeRegular(step.name); // made by the merge: the backup had none
        }
        if (step.fresh.exists)
            removeRegular(newName(step.name, m_stamp));
    }
    for (auto it = m_created.cbegin(); it != m_created.cend(); ++it) {
        if (names.contains(it.key()) || !mayRemove(it.key()))
            continue;
        if (!inspect(it.key()).is(it.value()) && entryExists(path(it.key())))
            qWarning("MergeJournal::complete, %s was cut short; removed.", qUtf8Printable(it.key()));
        removeRegular(it.key());
    }
    syncFolderToDisk(m_backupDir.absolutePath());
    removeRecord();
}

QString MergeJournal::load(const QByteArray &record)
{
    QByteArray text = record;
    if (text.endsWith('\n'))
        text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    const QString damaged = QStringLiteral("it is not a whole merge record of this program");
    if (lines.size() < 4 || lines.at(0) != kFormat || !lines.at(1).startsWith("stamp ") ||
        !lines.at(2).startsWith("state ") || !lines.at(3).startsWith("folder "))
        return damaged;
    bool ok = false;
    m_stamp = lines.at(1).mid(6).toLongLong(&ok);
    const QByteArray state = lines.at(2).mid(6);
    if (!ok || m_stamp < 0 || (state != "swap" && state != "write"))
        return damaged;
    m_state = state == "swap" ? Swap : Write;
    if (QString::fromUtf8(QByteArray::fromPercentEncoding(lines.at(3).mid(7))) != canonicalFolder(m_backupDir))
        return QStringLiteral("it was written for another folder");

    const QStringList replaced = replacedNames();
    QStringList newNames;
    for (const QString &name : replaced)
        newNames << newName(name, m_stamp);
    m_before.clear();
    m_written.clear();
    m_created.clear();
    for (int i = 4; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const int nameEnd = line.indexOf(' ', line.indexOf(' ') + 1);
        const QList<QByteArray> head = line.left(nameEnd).split(' ');
        const QString name = head.size() == 2 ? QString::fromLatin1(head.at(1)) : QString();
        Digest digest;
        if (nameEnd < 0 || head.size() != 2 || !Digest::fromText(line.mid(nameEnd + 1), &digest))
            return damaged;
        if (head.first() == "before" && replaced.contains(name) && !m_before.contains(name)) {
            m_before.insert(name, digest);
        } else if (head.first() == "written" && newNames.contains(name) && !m_written.contains(name) &&
                   digest.isFile()) {
            m_written.insert(name, digest);
        } else if (head.first() == "created" && isBackupFileId(name) && !m_created.contains(name) &&
                   digest.isFile()) {
            m_created.insert(name, digest);
        } else {
            return damaged;
        }
    }
    // A merge never runs without a manifest.
    if (m_before.size() != replaced.size() || !m_before.value(kManifestName).isFile())
        return damaged;
    return QString();
}

void MergeJournal::removeSaveLeftovers() const
{
    // A kill inside the save of a record leaves its temporary, empty or
    // holding the start of the record. Its name is noted in the save twin
    // before the file is made, and the record being saved is in the pending
    // twin: only the file so named, a regular one whose bytes begin the
    // pending record, is this program's own. No other file is removed,
    // whatever its name or bytes: anyone can make one.
    const RecordTwin save(kTwinKind, m_backupDir.absolutePath(), kSaveTwinKey);
    if (!save.exists())
        return;
    static const QRegularExpression savedName('^' + QRegularExpression::escape(journalName()) +
                                              QStringLiteral("\\.save-[0-9a-f]{16}$"));
    const RecordTwin next(kTwinKind, m_backupDir.absolutePath(), kNextTwinKey);
    QByteArray noted;
    QByteArray pending;
    QByteArray text;
    QString error;
    if (readRegularFile(save.path(), kMaxRecordBytes, &noted, &error) &&
        savedName.match(QString::fromLatin1(noted)).hasMatch()) {
        const QString temporary = path(QString::fromLatin1(noted));
        if (next.exists() && readRegularFile(next.path(), kMaxRecordBytes, &pending, &error) &&
            readRegularFile(temporary, kMaxRecordBytes, &text, &error) && pending.startsWith(text))
            QFile::remove(temporary);
        else if (entryExists(temporary))
            qWarning("MergeJournal, %s does not begin the record being saved; kept.", qUtf8Printable(temporary));
    }
    save.remove();
}

MergeJournal::Recovery MergeJournal::recover(const QDir &backupDir)
{
    Recovery result;
    MergeJournal journal(backupDir, 0);
    const QString recordPath = journal.path(journalName());
    const QString shown = QDir::toNativeSeparators(recordPath).toHtmlEscaped();
    const FileLock::State lock = journal.tryLock();
    if (lock == FileLock::State::Refused) {
        // Finished or undone unguarded, a merge could be undone under a
        // running one; a write into the folder is refused as well.
        if (entryExists(recordPath)) {
            qWarning("MergeJournal::recover, %s left alone: %s.", qUtf8Printable(recordPath),
                     qUtf8Printable(journal.lockRefusal()));
            result.outcome = Recovery::LeftAlone;
            result.text = QString("This backup holds the record of an unfinished merge, %1, that was left as it is: "
                                  "the backup folder %2. No file of the backup was changed, but its sms.db and "
                                  "Manifest.mbdb may not agree.")
                              .arg(shown, journal.lockRefusal().toHtmlEscaped());
        }
        return result;
    }
    if (lock == FileLock::State::Busy) {
        // A merge runs there now (this process or another): its files are its own.
        if (entryExists(recordPath)) {
            qWarning("MergeJournal::recover, %s is locked by a running merge; left alone.", qUtf8Printable(recordPath));
            result.outcome = Recovery::Busy;
            result.text = QString("A merge into this backup is running (%1 is in use). Open the backup again when "
                                  "it has ended.")
                              .arg(shown);
        }
        return result;
    }
    journal.removeSaveLeftovers();
    const RecordTwin twin(kTwinKind, backupDir.absolutePath());
    const RecordTwin next(kTwinKind, backupDir.absolutePath(), kNextTwinKey);
    if (!entryExists(recordPath)) {
        // Twins of a merge that ended or never wrote its record.
        if (twin.exists())
            twin.remove();
        if (next.exists())
            next.remove();
        return result;
    }
    const auto leftAlone = [&](const QString &why) {
        qWarning("MergeJournal::recover, %s left as it is: %s", qUtf8Printable(recordPath), qUtf8Printable(why));
        result.outcome = Recovery::LeftAlone;
        result.text = QString("This backup holds the record of an unfinished merge, %1, that was left as it is: %2. "
                              "No file of the backup was changed, but its sms.db and Manifest.mbdb may not agree.")
                          .arg(shown, why.toHtmlEscaped());
    };
    QByteArray text;
    QString error;
    if (!readRegularFile(recordPath, kMaxRecordBytes, &text, &error)) {
        leftAlone(QString("it cannot be read (%1)").arg(error));
        return result;
    }
    const QByteArray firstLine = text.left(text.indexOf('\n'));
    if (kOldFormats.contains(firstLine)) {
        leftAlone(QStringLiteral("it was written by an earlier version, without what verifies it"));
        return result;
    }
    // Only the program's own record is acted on: anyone can write one that
    // matches the backup's files, but not its twin in the data folder.
    if (!twin.matches(text) && !next.matches(text)) {
        leftAlone(QStringLiteral("it was not written by this program's merge into this folder (its copy in the "
                                 "program's data folder is missing or differs)"));
        return result;
    }
    const QString why = journal.load(text);
    if (!why.isEmpty()) {
        leftAlone(why);
        return result;
    }
    try {
        journal.complete();
        result.outcome = Recovery::Completed;
    } catch (const Unverified &e) {
        leftAlone(QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        qWarning("MergeJournal::recover, %s", e.what());
        result.outcome = Recovery::Failed;
        result.text = QString("The unfinished merge recorded in %1 could not be completed: %2 It is tried again "
                              "when the backup is next opened.")
                          .arg(shown, QString::fromUtf8(e.what()).toHtmlEscaped());
    }
    return result;
}
