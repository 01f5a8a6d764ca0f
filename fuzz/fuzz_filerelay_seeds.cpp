// Writes seed archives for fuzz_filerelay into the folder given: gzip'd and
// plain cpio archives of a phone's user databases, and archives with names
// that climb out, absolute names, links, files before their folders and hard
// links.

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
    // Hard links as newc stores them: the data only with the last name.
    QList<CpioEntry> linked = {CpioEntry::folder("var"), CpioEntry::file("var/a.db", QByteArray()),
                               CpioEntry::file("var/b.db", QByteArray()), CpioEntry::file("var/c.db", "linked")};
    for (int i = 1; i < linked.size(); ++i) {
        linked[i].inode = 7;
        linked[i].links = 3;
    }
    bool ok = true;
    ok &= writeSeed(folder, "databases-odc.cpio.gz", buildCpioArchive(databases));
    ok &= writeSeed(folder, "databases-newc.cpio", buildCpioArchive(databases, {true, false}));
    ok &= writeSeed(folder, "crafted-odc.cpio", buildCpioArchive(crafted, {false, false}));
    ok &= writeSeed(folder, "crafted-newc.cpio.gz", buildCpioArchive(crafted, {true, true}));
    ok &= writeSeed(folder, "hard-links-newc.cpio", buildCpioArchive(linked, {true, false}));
    return ok ? 0 : 1;
}
