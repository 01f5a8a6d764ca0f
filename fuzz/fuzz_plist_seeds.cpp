// Writes seeds for fuzz_plist into the folder given: a backup manifest and a
// chat's participants list, each as XML and as binary.

#include "plistnode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Returns false when the file cannot be opened or fewer bytes are written than given; an existing
// file of that name is overwritten, since WriteOnly truncates a QFile.
bool writeSeed(const QDir &folder, const QString &name, const QByteArray &bytes)
{
    QFile file(folder.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    // Exit codes: 2 for a wrong argument count, 1 for a failed write, 0 when all four seeds are
    // written.
    if (argc != 2) {
        std::fputs("usage: fuzz_plist_seeds FOLDER\n", stderr);
        return 2;
    }
    const QDir seeds(QString::fromLocal8Bit(argv[1]));

    // Holds the two keys the fuzz target reads by name, IsEncrypted as a bool and BackupKeyBag as
    // data, plus a date and a nested dict, so the seeds cover bool, data, date, string and dict
    // nesting.
    PlistNode manifest = PlistNode::newDict();
    manifest.dictSet(QStringLiteral("IsEncrypted"), PlistNode(true));
    manifest.dictSet(QStringLiteral("BackupKeyBag"), PlistNode(QByteArray("VERS\0\0\0\4\0\0\0\3", 12)));
    manifest.dictSet(QStringLiteral("Date"), PlistNode(QDateTime::fromSecsSinceEpoch(1388534400, Qt::UTC)));
    PlistNode lockdown = PlistNode::newDict();
    lockdown.dictSet(QStringLiteral("ProductVersion"), PlistNode(QStringLiteral("7.1.2")));
    lockdown.dictSet(QStringLiteral("DeviceName"), PlistNode(QStringLiteral("phone")));
    manifest.dictSet(QStringLiteral("Lockdown"), lockdown);

    PlistNode participants = PlistNode::newArray();
    participants.arrayAppend(PlistNode(QStringLiteral("+15551234567")));
    participants.arrayAppend(PlistNode(QStringLiteral("someone@example.com")));

    // Each tree goes out as UTF-8 XML and as binary; && stops at the first failed write, leaving
    // the later seeds unwritten.
    const bool written = writeSeed(seeds, "manifest.xml", manifest.toXml().toUtf8())
        && writeSeed(seeds, "manifest.bplist", manifest.toBinary())
        && writeSeed(seeds, "participants.xml", participants.toXml().toUtf8())
        && writeSeed(seeds, "participants.bplist", participants.toBinary());
    return written ? 0 : 1;
}
