// Writes seed vCard files for fuzz_vcard into the folder given: plain and
// folded lines, parameters, quoted-printable and base64 values.

#include "vcard.h"

#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_vcard_seeds <folder>\n");
        return 2;
    }
    // The folder is not created here, so it must already exist; otherwise the first open fails and
    // the exit code is 1.
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // 90 bytes encode to 120 base64 characters, enough for the folded value to span several lines.
    QByteArray photo;
    for (int i = 0; i < 90; ++i)
        photo += char(i * 13);

    VCard card;
    // One property is reused; each later property sets name, value and params again, so nothing
    // carries over from the one before.
    VCardProperty p;
    p.name = "FN";
    p.value = "Anne Example";
    card << p;
    p.name = "TEL";
    p.params = {{"TYPE", "CELL"}, {"PREF", ""}};
    p.value = "+1 555 0100";
    card << p;
    p.name = "PHOTO";
    p.params = {{"ENCODING", "b"}, {"TYPE", "JPEG"}};
    p.value = encodeBase64Folded(photo, 40);
    card << p;
    p.name = "NOTE";
    p.params = {{"ENCODING", "QUOTED-PRINTABLE"}, {"CHARSET", "UTF-8"}};
    p.value = encodeQuotedPrintable("caf\xc3\xa9 = ok; line", 20);
    card << p;

    // The hand-written seeds add bare LF line ends, a blank line inside a card and escaped
    // semicolon and backslash in a parameter, then CRLF, two cards, a continued base64 line and no
    // line end after the last END.
    const QList<QByteArray> seeds = {
        writeVCard(card),
        "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=ISO-8859-1:Jos\xe9;;\nADR;HOME:;;1 Main St;Springfield;;12345;\n"
        "TEL;X\\;Y=a\\\\b:1\n\nEND:VCARD\n",
        "BEGIN:VCARD\r\nFN:A\r\n\r\nEND:VCARD\r\nBEGIN:VCARD\r\nPHOTO;BASE64:QUJDR\r\n RA\r\nEND:VCARD",
    };
    for (int i = 0; i < seeds.size(); ++i) {
        QFile f(dir.filePath(QStringLiteral("seed%1.vcf").arg(i)));
        if (!f.open(QIODevice::WriteOnly) || f.write(seeds[i]) != seeds[i].size())
            return 1;
    }
    return 0;
}
