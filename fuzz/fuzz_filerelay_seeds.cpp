// Writes seed archives for fuzz_filerelay into the folder given: gzip'd and
// plain cpio archives of a phone's user databases, and archives with names
// that climb out, absolute names, links and files before their folders.

#include "cpioarchive.h"

#include <QFile>
#include <QString>

#include <cstdio>

namespace {

bool writeSeed(const QString &folder, const char *name, const QByteArray &bytes)
{
    QFile file(folder + '/' + name);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QList<CpioEntry> databases = userDatabaseEntries(QByteArray("SQLite format 3\0", 16) + QByteArray(600, 'x'));
    const QList<CpioEntry> crafted = {CpioEntry::folder("."),
                                      CpioEntry::file("../up.txt", "up"),
                                      CpioEntry::file("/tmp/abs.txt", "abs"),
                                      CpioEntry::link("./var", "/tmp"),
                                      CpioEntry::file("./var/through.txt", "through"),
                                      CpioEntry::file("./late/file.txt", "late"),
                                      CpioEntry::folder("./late"),
                                      CpioEntry::file("./a:b*c?.txt", "clean")};
    bool ok = true;
    ok &= writeSeed(folder, "databases-odc.cpio.gz", buildCpioArchive(databases));
    ok &= writeSeed(folder, "databases-newc.cpio", buildCpioArchive(databases, {true, false}));
    ok &= writeSeed(folder, "crafted-odc.cpio", buildCpioArchive(crafted, {false, false}));
    ok &= writeSeed(folder, "crafted-newc.cpio.gz", buildCpioArchive(crafted, {true, true}));
    return ok ? 0 : 1;
}
