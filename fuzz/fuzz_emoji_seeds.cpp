// Writes seed texts for fuzz_emoji into the folder given, as UTF-16 in little
// endian: emoji sequences whole, cut short and mixed with single emoji.

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    // Exactly one argument, the output folder, is accepted; anything else prints the usage and
    // exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_emoji_seeds <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QStringList seeds = {
        QString::fromUtf8("ok \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD then"),
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"),
        QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAB #\xEF\xB8\x8F\xE2\x83\xA3 1\xE2\x83\xA3"),
        QString::fromUtf8("\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88\xEF\xB8\x8F \xEE\x90\x95 \xE2\x9C\x94"),
        QString::fromUtf8("\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE"),
    };
    int n = 0;
    for (const QString &seed : seeds) {
        QByteArray bytes;
        // Each UTF-16 unit is written low byte first, the order the fuzz target reads it in. The
        // unit 0x20E3 becomes the bytes E3 20, and a surrogate pair stays two separate units.
        for (const QChar c : seed) {
            bytes += char(c.unicode() & 0xFF);
            bytes += char(c.unicode() >> 8);
        }
        // n is increased before use, so the files are named seed1 to seed5.
        QFile file(dir.absoluteFilePath(QStringLiteral("seed%1").arg(++n)));
        // A failed open or a short write names the file on stderr and exits with 1.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "fuzz_emoji_seeds: cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}
