// Benchmark of the backup decryption. Loads a backup folder, unlocks it with
// the password read from standard input (never an argument, so it stays out
// of the process list and shell history), and extracts the message and
// address-book files of HomeDomain into an output folder, printing each file
// and the time and throughput of the extraction calls alone.

#include "backupmanifest.h"
#include "processsignals.h"
#include "safepath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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
    "OUTPUT_FOLDER. Exits 1 on a wrong password or a failed extraction.\n";

bool isWanted(const MbdbRecord &record)
{
    if (record.domain.toString() != QLatin1String("HomeDomain") || (record.mode & 0xF000) != 0x8000)
        return false;
    const QString path = record.path.toString();
    return path.startsWith(QLatin1String("Library/SMS/")) || path.startsWith(QLatin1String("Library/AddressBook/"));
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
    QTextStream out(stdout);
    const QString outputFolder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    try {
        BackupManifest manifest(QString::fromLocal8Bit(argv[1]));
        manifest.loadInfo();
        manifest.load();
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
        qint64 bytes = 0;
        qint64 extractNs = 0;
        int failed = 0;
        QElapsedTimer timer;
        for (const BackupFileNode *node : nodes) {
            const MbdbRecord &record = node->record;
            const QString fileId = record.fileId();
            const QString path = record.path.toString();
            const QString destination = containedPath(outputFolder, path);
            if (destination.isEmpty()) {
                out << fileId << ' ' << path << ": path refused\n";
                ++failed;
                continue;
            }
            if (!QFileInfo::exists(manifest.backupDir.absoluteFilePath(fileId))) {
                out << fileId << ' ' << path << ": missing, skipped\n";
                continue;
            }
            QDir().mkpath(QFileInfo(destination).absolutePath());
            timer.start();
            try {
                manifest.extractFile(node, destination, nullptr, nullptr);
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
