#include "mergejournal.h"

#include "filesync.h"
#include "mbdbrecord.h"
#include "safepath.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

const QString kManifestName = QStringLiteral("Manifest.mbdb");
const QByteArray kFormat = "merge 2";
// Records of the last version: no digests, so they cannot be verified.
const QByteArray kOldFormat = "merge 1";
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

// True when anything, a dangling link too, has that name.
bool entryExists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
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

bool MergeJournal::tryLock()
{
    if (m_lockFd >= 0)
        return true;
    // The folder itself carries the lock: no lock file is left in the backup.
    const QByteArray folder = QFile::encodeName(m_backupDir.absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return true; // every step in a folder that cannot be opened fails on its own
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return false;
        // Some network file systems lock nothing; the merge still runs there.
        qWarning("MergeJournal::tryLock, %s not locked: %s", qUtf8Printable(m_backupDir.absolutePath()),
                 std::strerror(error));
        return true;
    }
    m_lockFd = fd;
    return true;
}

MergeJournal::Entry MergeJournal::inspect(const QString &name) const
{
    Entry entry;
    struct stat info;
    if (::lstat(QFile::encodeName(path(name)).constData(), &info) != 0)
        return entry;
    entry.exists = true;
    QFile file;
    QString error;
    if (!S_ISREG(info.st_mode) || !openRegularFile(file, path(name), &error))
        return entry;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    qint64 size = 0;
    for (;;) {
        const QByteArray block = file.read(kDigestBlockBytes);
        if (block.isEmpty())
            break;
        size += block.size();
        hash.addData(block);
    }
    if (file.error() != QFileDevice::NoError)
        return entry;
    entry.regular = true;
    entry.digest.size = size;
    entry.digest.sha1 = hash.result();
    return entry;
}

void MergeJournal::record(State state, const QStringList &createdNames)
{
    for (const QString &name : createdNames) {
        if (!isBackupFileId(name))
            throwText(QString("MergeJournal::record, not a backup file: %1.").arg(name));
    }
    const QStringList replaced = replacedNames();
    if (!m_haveBefore) {
        // The files as they are before the merge; nothing new is written yet.
        for (const QString &name : replaced) {
            const Entry entry = inspect(name);
            if (entry.exists && !entry.regular)
                throwText(QString("%1 is not a regular file.").arg(path(name)));
            m_before.insert(name, entry.digest);
        }
        m_haveBefore = true;
    } else {
        QStringList written;
        for (const QString &name : replaced)
            written << newName(name, m_stamp);
        written << createdNames;
        for (const QString &name : qAsConst(written)) {
            if (m_written.contains(name))
                continue;
            const Entry entry = inspect(name);
            if (entry.exists && !entry.regular)
                throwText(QString("%1 is not a regular file.").arg(path(name)));
            if (entry.exists)
                m_written.insert(name, entry.digest);
        }
    }
    m_state = state;
    m_created = createdNames;
    writeRecord();
}

void MergeJournal::writeRecord()
{
    const auto digestText = [](const Digest &digest) {
        return digest.isFile() ? QByteArray::number(digest.size) + ' ' + digest.sha1.toHex() : QByteArray("none");
    };
    QByteArray text = kFormat + "\nstamp " + QByteArray::number(m_stamp) + "\nstate " +
                      (m_state == Swap ? "swap" : "write") + "\nfolder " +
                      QUrl::toPercentEncoding(canonicalFolder(m_backupDir), "/") + '\n';
    for (const QString &name : replacedNames())
        text += "before " + name.toLatin1() + ' ' + digestText(m_before.value(name)) + '\n';
    QStringList written = m_written.keys();
    written.sort();
    for (const QString &name : qAsConst(written))
        text += "written " + name.toLatin1() + ' ' + digestText(m_written.value(name)) + '\n';
    for (const QString &name : qAsConst(m_created))
        text += "created " + name.toLatin1() + '\n';
    QSaveFile file(path(journalName()));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throwText(QString("can not write %1.").arg(path(journalName())));
    // The record must be on disk before any step it allows.
    if (!syncFileToDisk(path(journalName())) || !syncFolderToDisk(m_backupDir.absolutePath()))
        throwText(QString("can not write %1.").arg(path(journalName())));
    m_ownRecord = true;
}

void MergeJournal::removeRecord()
{
    QFile::remove(path(journalName()));
    syncFolderToDisk(m_backupDir.absolutePath());
    m_ownRecord = false;
}

void MergeJournal::finish()
{
    if (m_state != Swap)
        throwText(QString("MergeJournal::finish, no swap recorded in %1.").arg(m_backupDir.absolutePath()));
    complete();
}

void MergeJournal::undo()
{
    // From here an interruption undoes the rest instead of finishing; the
    // files this run wrote since its last record get their digests.
    record(Write, m_created);
    complete();
}

// Judges every file the record speaks of before the first change, then
// finishes (swap) or undoes (write). Throws Unverified when the folder does
// not match the record, and std::runtime_error when a step fails.
void MergeJournal::complete()
{
    const QStringList names = replacedNames();
    const auto refuse = [](const QString &name, const char *why) {
        throw Unverified(QString("%1 %2").arg(name, QString::fromLatin1(why)));
    };
    struct Step
    {
        QString name;
        Entry target, aside, fresh;
        Digest before, written;
        bool targetIsNew = false;
    };
    QList<Step> steps;
    for (const QString &name : names) {
        Step step;
        step.name = name;
        step.target = inspect(name);
        step.aside = inspect(asideName(name, m_stamp));
        step.fresh = inspect(newName(name, m_stamp));
        step.before = m_before.value(name);
        step.written = m_written.value(newName(name, m_stamp));
        const bool targetIsOld = step.before.isFile() ? step.target.is(step.before) : !step.target.exists;
        step.targetIsNew = step.target.is(step.written);
        if (!targetIsOld && !step.targetIsNew)
            refuse(name, "differs from the record");
        if (step.aside.exists && !(step.before.isFile() && step.aside.is(step.before)))
            refuse(asideName(name, m_stamp), "differs from the record");
        // The old file is never given up: once replaced, it stands aside.
        if (!targetIsOld && step.before.isFile() && !step.aside.exists)
            refuse(asideName(name, m_stamp), "is missing");
        if (step.fresh.exists && step.written.isFile() && !step.fresh.is(step.written))
            refuse(newName(name, m_stamp), "differs from the record");
        if (step.fresh.exists && step.targetIsNew && !targetIsOld)
            refuse(newName(name, m_stamp), "and the file it replaced are both there");
        if (m_state == Swap) {
            if (!step.written.isFile())
                refuse(newName(name, m_stamp), "has no digest in the record");
            if (step.fresh.exists ? !targetIsOld : !step.targetIsNew)
                refuse(name, "is neither the old nor the new file");
        }
        steps << step;
    }

    if (m_state == Swap) {
        for (const Step &step : qAsConst(steps)) {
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
        return;
    }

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
    QStringList removable;
    for (const QString &name : qAsConst(m_created)) {
        if (names.contains(name))
            continue; // sms.db made by the merge: judged with its step
        const Entry entry = inspect(name);
        if (!entry.exists)
            continue;
        const Digest written = m_written.value(name);
        if (!written.isFile()) {
            // Cut short while written: it cannot be told from a planted file.
            qWarning("MergeJournal::complete, %s has no digest in the record; kept.", qUtf8Printable(name));
            continue;
        }
        if (!entry.is(written))
            refuse(name, "differs from the record");
        if (mayRemove(name))
            removable << name;
    }

    const auto renameFile = [this](const QString &from, const QString &to) {
        if (std::rename(QFile::encodeName(path(from)).constData(), QFile::encodeName(path(to)).constData()) != 0)
            throwText(QString("can not overwrite %1.").arg(path(to)));
    };
    for (int i = steps.size() - 1; i >= 0; --i) {
        const Step &step = steps.at(i);
        const QString fresh = newName(step.name, m_stamp);
        // The merge's new file standing in place goes when this run made it;
        // a recovery only renames it back to its new name, where it stays:
        // a record that matches is still no proof that its claims are ours.
        const bool newInPlace = step.target.exists && step.targetIsNew && !step.target.is(step.before);
        if (newInPlace && !m_ownRecord)
            renameFile(step.name, fresh);
        if (step.aside.exists)
            renameFile(asideName(step.name, m_stamp), step.name);
        else if (newInPlace && m_ownRecord && mayRemove(step.name))
            QFile::remove(path(step.name));
        if (newInPlace && !m_ownRecord)
            qWarning("MergeJournal::complete, the new %s kept as %s.", qUtf8Printable(step.name),
                     qUtf8Printable(fresh));
        if (step.fresh.exists && step.written.isFile())
            QFile::remove(path(fresh));
        else if (step.fresh.exists)
            qWarning("MergeJournal::complete, %s has no digest in the record; kept.", qUtf8Printable(fresh));
    }
    for (const QString &name : qAsConst(removable))
        QFile::remove(path(name));
    syncFolderToDisk(m_backupDir.absolutePath());
    removeRecord();
}

QString MergeJournal::load(bool *oldFormat)
{
    QByteArray text;
    QString error;
    if (!readRegularFile(path(journalName()), kMaxRecordBytes, &text, &error))
        return QString("it cannot be read (%1)").arg(error);
    if (text.endsWith('\n'))
        text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() == kOldFormat) {
        *oldFormat = true;
        return QStringLiteral("it was written by an earlier version, without the digests that verify it");
    }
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
    const auto readDigest = [](const QList<QByteArray> &fields, Digest *digest) {
        if (fields.size() == 3 && fields.at(2) == "none")
            return true;
        bool sizeOk = false;
        const qint64 size = fields.size() == 4 ? fields.at(2).toLongLong(&sizeOk) : -1;
        static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
        if (!sizeOk || size < 0 || !hex.match(QString::fromLatin1(fields.at(3))).hasMatch())
            return false;
        digest->size = size;
        digest->sha1 = QByteArray::fromHex(fields.at(3));
        return true;
    };
    m_before.clear();
    m_written.clear();
    m_created.clear();
    QStringList written;
    for (int i = 4; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split(' ');
        const QString name = fields.size() >= 2 ? QString::fromLatin1(fields.at(1)) : QString();
        Digest digest;
        if (fields.first() == "before" && replaced.contains(name) && !m_before.contains(name) &&
            readDigest(fields, &digest)) {
            m_before.insert(name, digest);
        } else if (fields.first() == "written" && !m_written.contains(name) && readDigest(fields, &digest) &&
                   digest.isFile() && (newNames.contains(name) || isBackupFileId(name))) {
            m_written.insert(name, digest);
            written << name;
        } else if (fields.first() == "created" && fields.size() == 2 && isBackupFileId(name) &&
                   !m_created.contains(name)) {
            m_created << name;
        } else {
            return damaged;
        }
    }
    if (m_before.size() != replaced.size())
        return damaged;
    for (const QString &name : qAsConst(written)) {
        if (!newNames.contains(name) && !m_created.contains(name))
            return damaged;
    }
    m_haveBefore = true;
    return QString();
}

void MergeJournal::removeSaveLeftovers() const
{
    // QSaveFile writes the record under the record's name and six letters; a
    // kill inside the save leaves that file. Only such names, holding the
    // start of a record or nothing, are removed.
    static const QRegularExpression leftover('^' + QRegularExpression::escape(journalName()) +
                                             QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const QStringList names =
        m_backupDir.entryList({journalName() + ".*"}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        QByteArray text;
        QString error;
        if (!readRegularFile(path(name), kMaxRecordBytes, &text, &error) ||
            !(text.startsWith(kFormat) || text.startsWith(kOldFormat) || kFormat.startsWith(text))) {
            qWarning("MergeJournal, %s is not a record being saved; kept.", qUtf8Printable(name));
            continue;
        }
        QFile::remove(path(name));
    }
}

MergeJournal::Recovery MergeJournal::recover(const QDir &backupDir)
{
    Recovery result;
    MergeJournal journal(backupDir, 0);
    const QString recordPath = journal.path(journalName());
    const QString shown = QDir::toNativeSeparators(recordPath).toHtmlEscaped();
    if (!journal.tryLock()) {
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
    if (!entryExists(recordPath))
        return result;
    const auto leftAlone = [&](const QString &why) {
        qWarning("MergeJournal::recover, %s left as it is: %s", qUtf8Printable(recordPath), qUtf8Printable(why));
        result.outcome = Recovery::LeftAlone;
        result.text = QString("This backup holds the record of an unfinished merge, %1, that was left as it is: %2. "
                              "No file of the backup was changed, but its sms.db and Manifest.mbdb may not agree.")
                          .arg(shown, why.toHtmlEscaped());
    };
    bool oldFormat = false;
    const QString why = journal.load(&oldFormat);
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
