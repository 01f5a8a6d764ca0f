// Writes seed attributedBody blobs for fuzz_attributedbody into the folder
// given: short, long (two-byte length), four-byte length, non-Latin text and
// an attachment's place, and lengths declared past the blob's end (with and
// without the object's end mark after the string).

#include "streamtypedbody.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_attributedbody_seeds <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QList<QByteArray> seeds = {
        streamtypedBody("Hello there"),
        streamtypedBody(QByteArray(200, 'x')),
        streamtypedBody("four", 4),
        streamtypedBody(QStringLiteral("Привет, 你好").toUtf8()),
        streamtypedBody((QStringLiteral("look") + QChar(0xFFFC) + QStringLiteral("!")).toUtf8()),
        streamtypedBodyDeclaring("This is parsing  ", 157),
        streamtypedBodyDeclaring(QStringLiteral("Привет").toUtf8(), 0xFFFF).left(120),
    };
    for (int i = 0; i < seeds.size(); ++i) {
        QFile f(dir.filePath(QStringLiteral("seed%1.bin").arg(i)));
        if (!f.open(QIODevice::WriteOnly) || f.write(seeds[i]) != seeds[i].size())
            return 1;
    }
    return 0;
}
