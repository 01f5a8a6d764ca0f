// Writes seeds for fuzz_backup into the folder given: the file list and the
// keybag of a small encrypted backup made by the backup writer.

#include "backupwriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: fuzz_backup_seeds FOLDER\n", stderr);
        return 2;
    }
    const QDir seeds(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir work;
    try {
        BackupWriter writer(work.path());
        writer.setEncrypted("seed", 1);
        writer.addFolder("HomeDomain", "");
        writer.addFolder("HomeDomain", "Library/SMS");
        writer.addFile("HomeDomain", "Library/SMS/sms.db", "database").properties = {{"com.apple.attr", "value"}};
        writer.addSymlink("HomeDomain", "Library/link", "/var/mobile");
        writer.addFile("AppDomain-com.example", "Documents/a", "a");
        writer.write();
        QFile::copy(work.filePath("Manifest.mbdb"), seeds.filePath("manifest.mbdb"));
        QFile bag(seeds.filePath("keybag"));
        if (!bag.open(QIODevice::WriteOnly) || bag.write(writer.keyBag()) != writer.keyBag().size())
            return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
