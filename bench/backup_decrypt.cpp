// Benchmark of the backup decryption. Loads a backup folder, unlocks it with
// the password read from standard input (never an argument, so it stays out
// of the process list and shell history), and extracts the message and
// address-book files of HomeDomain into an output folder, printing each file
// and the time and throughput of the extraction calls alone. Each file goes
// through the backup cache's own copy (ITunesCacheSMSThread::cacheNode), so
// names are fitted and files checked as the program does for its users.

#include "backupmanifest.h"
#include "datafolder.h"
#include "itunescachesmsthread.h"
#include "processsignals.h"
#include "progressform.h"
#include "safepath.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

const char *const usage =
    "usage: backup_decrypt BACKUP_FOLDER OUTPUT_FOLDER\n"
    "\n"
    "Reads the backup's password from the first line of standard input (only\n"
    "when the backup is encrypted), then extracts every regular file of\n"
    "HomeDomain below Library/SMS/ and Library/AddressBook/ to its path under\n"
    "OUTPUT_FOLDER, each name fitted as the program's cache fits it. Exits 1 on\n"
    "a wrong password or a failed extraction.\n";

bool isWanted(const MbdbRecord &record)
{
    if (record.domain.toString() != QLatin1String("HomeDomain") || (record.mode & 0xF000) != 0x8000)
        return false;
    const QString path = record.path.toString();
    return path.startsWith(QLatin1String("Library/SMS/")) || path.startsWith(QLatin1String("Library/AddressBook/"));
}

// The folder of the record's path below the output folder, each level's name
// fitted as the cache fits a folder's name; empty when it may not become a
// path. The record's path, not the tree's: a file whose folders have no
// records of their own hangs from the tree's root.
QString fittedFolder(const QString &outputFolder, const QString &recordPath)
{
    const int cut = recordPath.lastIndexOf('/');
    return cut <= 0 ? outputFolder : containedPath(outputFolder, fitPathComponents(recordPath.left(cut)));
}

void collect(const BackupFileNode &node, QList<const BackupFileNode *> *out)
{
    for (const BackupFileNode *child : node.children) {
        if (isWanted(child->record))
            out->append(child);
        collect(*child, out);
    }
}

QString readPassword()
{
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString password = QString::fromStdString(line);
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    if (argc != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The cache reports through a progress form, a dialog that is never shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const QString outputFolder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    try {
        BackupManifest manifest(QString::fromLocal8Bit(argv[1]));
        manifest.loadInfo();
        manifest.load(BackupManifest::Purpose::Read);
        if (!manifest.journalNote().isEmpty())
            std::fprintf(stderr, "warning: %s\n", qUtf8Printable(manifest.journalNote()));
        out << "backup: " << manifest.displayName << ", iOS " << manifest.info.productVersion
            << (manifest.info.isEncrypted ? ", encrypted" : ", not encrypted") << '\n';
        if (manifest.info.isEncrypted) {
            QString password = readPassword();
            QElapsedTimer unlockTimer;
            unlockTimer.start();
            const bool unlocked = manifest.unlock(password);
            password.fill(QChar(0));
            out << "unlock: " << unlockTimer.elapsed() << " ms, "
                << keyBagInt(manifest.keyBag.attributes, "ITER") << " iterations\n";
            if (!unlocked) {
                out << "wrong password\n";
                return 1;
            }
        }

        QList<const BackupFileNode *> nodes;
        collect(manifest.root, &nodes);
        // The cache's bookkeeping goes to a folder of its own, never kept.
        QTemporaryDir bookkeeping;
        if (!bookkeeping.isValid())
            throw std::runtime_error("cannot create a temporary folder.");
        ProgressForm form{QString()};
        ITunesCacheSMSThread cache(&manifest, QDir(bookkeeping.path()), &form);
        qint64 bytes = 0;
        qint64 extractNs = 0;
        int failed = 0;
        QElapsedTimer timer;
        for (const BackupFileNode *node : nodes) {
            const MbdbRecord &record = node->record;
            const QString fileId = record.fileId();
            const QString path = record.path.toString();
            const QString folder = fittedFolder(outputFolder, path);
            const QString destination =
                folder.isEmpty() ? QString() : containedPath(folder, fitFileName(sanitizeFileName(node->name)));
            if (destination.isEmpty()) {
                out << fileId << ' ' << path << ": path refused\n";
                ++failed;
                continue;
            }
            const QString stored = manifest.backupDir.absoluteFilePath(fileId);
            if (!QFileInfo::exists(stored) && !QFileInfo(stored).isSymLink()) {
                out << fileId << ' ' << path << ": missing, skipped\n";
                continue;
            }
            if (!isRegularFile(stored)) {
                out << fileId << ' ' << path << ": not a regular file, skipped\n";
                continue;
            }
            if (!QDir().mkpath(folder)) {
                out << fileId << ' ' << path << ": cannot create " << folder << '\n';
                ++failed;
                continue;
            }
            timer.start();
            try {
                cache.cacheNode(node, QDir(folder));
            } catch (const std::exception &e) {
                out << fileId << ' ' << path << ": " << QString::fromUtf8(e.what()) << '\n';
                ++failed;
                continue;
            }
            extractNs += timer.nsecsElapsed();
            const qint64 size = QFileInfo(destination).size();
            bytes += size;
            QFile file(destination);
            QCryptographicHash sha1(QCryptographicHash::Sha1);
            if (file.open(QIODevice::ReadOnly))
                sha1.addData(&file);
            out << fileId << ' ' << path << ' ' << size;
            if (quint64(size) != record.size)
                out << " (recorded " << record.size << ')';
            out << ' ' << sha1.result().toHex() << '\n';
        }
        const double seconds = double(extractNs) / 1e9;
        out << "files: " << nodes.size() << ", bytes: " << bytes << ", extraction: "
            << QString::number(seconds * 1000.0, 'f', 1) << " ms, "
            << QString::number(seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0, 'f', 1) << " MB/s\n";
        return failed == 0 ? 0 : 1;
    } catch (const std::exception &e) {
        out << "error: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
}
