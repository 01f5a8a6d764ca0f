// Writes an encrypted sample backup for the backup_decrypt smoke run: an
// 8 MB message database whose record understates its size, attachments (one
// with a name too long for a file name), an address book and a listed file
// that is missing. Password: "bench".

#include "backupwriter.h"
#include "processsignals.h"

#include <cstdio>
#include <stdexcept>

namespace {

QByteArray filler(int size, int seed)
{
    QByteArray out(size, '\0');
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = char(state >> 24);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    // An option such as --help is no folder to write into.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs("usage: backup_sample FOLDER\n", stderr);
        return 2;
    }
    try {
        BackupWriter writer(QString::fromLocal8Bit(argv[1]));
        writer.setEncrypted("bench", 1000);
        writer.addFolder("HomeDomain", "");
        writer.addFolder("HomeDomain", "Library");
        writer.addFolder("HomeDomain", "Library/SMS");
        const QByteArray sms = filler(8 << 20, 1);
        writer.addFile("HomeDomain", "Library/SMS/sms.db", sms).recordedSize = sms.size() - 5000;
        writer.addFolder("HomeDomain", "Library/SMS/Attachments");
        for (int i = 0; i < 20; ++i)
            writer.addFile("HomeDomain", QString("Library/SMS/Attachments/%1/IMG_%2.JPG").arg(i % 4).arg(i),
                           filler(100000 + i * 977, i + 2));
        // A name longer in UTF-8 (270 bytes) than a file name may be.
        writer.addFile("HomeDomain", "Library/SMS/Attachments/4/" + QString(90, QChar(0x6587)) + ".jpg",
                       filler(5000, 43));
        writer.addFolder("HomeDomain", "Library/AddressBook");
        writer.addFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", filler(300000, 40));
        writer.addFile("HomeDomain", "Library/AddressBook/AddressBookImages.sqlitedb", filler(50000, 41)).stored =
            false;
        writer.addFile("HomeDomain", "Library/Preferences/other.plist", filler(1000, 42));
        writer.write();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
