// Writes seed GUID texts for fuzz_msgguid into the folder given: the forms
// held compact (upper, lower, digits only) and near misses of them, each as
// UTF-8 (first byte odd) and as UTF-16 (first byte even); logic hash texts.

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_msgguid_seeds <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QStringList texts = {
        "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
        "01234567-8901-2345-6789-012345678901", "0A1B2C3D-4E5F-6071-8293-a4b5c6d7e8f9",
        "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F",  "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}",
        "0A1B2C3D4E5F-6071-8293-A4B5C6D7E8F9-", "R:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
        "c5513458a7a4dc8d9bcae40915d83470",     "C5513458A7A4DC8D9BCAE40915D83470",
    };
    int n = 0;
    for (const QString &text : texts) {
        const QByteArray utf8 = QByteArray(1, '\x01') + text.toUtf8();
        QByteArray utf16(1, '\x00');
        for (const QChar c : text)
            utf16.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        for (const QByteArray &seed : {utf8, utf16}) {
            QFile f(dir.filePath(QStringLiteral("seed%1").arg(n++)));
            if (!f.open(QIODevice::WriteOnly) || f.write(seed) != seed.size())
                return 1;
        }
    }
    return 0;
}
