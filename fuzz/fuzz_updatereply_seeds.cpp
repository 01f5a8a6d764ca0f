// fuzz_updatereply_seeds <folder>: writes reply bodies and stamps in the
// shapes the web service and the data folder give them.
#include <QByteArray>
#include <QDir>
#include <QFile>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QByteArray seeds[] = {
        "1699990000",
        QByteArray("1699999999\0junk", 15),
        "HTTP://get.test/setup.exe",
        "http://get.test/a?b=1&c=%20",
        "<A HREF=\"http://x.test\">Deal</A>",
        "<a href='http://x.test'>D\xC3\xA9\x61l</a>",
    };
    int n = 0;
    for (const QByteArray &seed : seeds) {
        QFile file(folder.filePath(QStringLiteral("seed-%1").arg(n++)));
        if (!file.open(QIODevice::WriteOnly) || file.write(seed) != seed.size())
            return 1;
    }
    return 0;
}
