// Writes seeds for fuzz_deviceextra: one well-formed phone side per call,
// each led by the byte that picks the call.

#include "afcpacket.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QtEndian>

namespace {

// Builds one AFC reply packet: the header comes first, then the payload. Both length fields count
// the header plus the payload, so a 3-byte payload gives afc::headerBytes + 3 in each.
QByteArray afcReply(quint64 operation, const QByteArray &payload)
{
    AFCPacketHeader header;
    header.entire_length = header.this_length = quint64(afc::headerBytes + payload.size());
    header.operation = operation;
    return header.toBytes() + payload;
}

// Wraps the XML in a plist document and puts the body's byte count in front as 4 big-endian bytes.
// The count covers only the body, not the 4 prefix bytes.
QByteArray frame(const QByteArray &xml)
{
    const QByteArray body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + xml + "</plist>\n";
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), reinterpret_cast<uchar *>(bytes.data()));
    return bytes + body;
}

// Puts a dictionary second in a DLMessageProcessMessage array, after the message name.
QByteArray processMessage(const QByteArray &dictionary)
{
    return frame("<array><string>DLMessageProcessMessage</string>" + dictionary + "</array>");
}

} // namespace

int main(int argc, char **argv)
{
    // A missing folder argument exits with 2, which keeps it apart from a write failure, which
    // exits with 1.
    if (argc < 2)
        return 2;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const QByteArray status0 = afcReply(afc::opStatus, afc_u64_bytes(0));
    // The same Response message is used for two seeds, so the two calls that read it get identical
    // bytes.
    const QByteArray response = processMessage("<dict><key>MessageName</key><string>Response</string>"
                                               "<key>ProtocolVersion</key><real>2.1</real></dict>");
    const QByteArray seeds[] = {
        afcReply(afc::opData, QByteArrayLiteral(".\0..\0a\0")),
        afcReply(afc::opData, QByteArrayLiteral("st_size\00012\0st_ifmt\0S_IFREG\0st_mtime\0001999999\0")),
        afcReply(afc::opFileOpenResult, afc_u64_bytes(5)),
        afcReply(afc::opData, QByteArray(100, 'x')) + afcReply(afc::opData, QByteArray()),
        status0 + status0,
        afcReply(afc::opStatus, afc_u64_bytes(35)),
        frame("<dict><key>Error</key><string>NoSuchApplication</string></dict>"),
        frame("<array><string>DLMessageVersionExchange</string><integer>300</integer></array>")
            + frame("<array><string>DLMessageDeviceReady</string></array>"),
        processMessage("<dict/>"),
        response,
        response,
        frame("<array><string>SDMessageProcessChanges</string><string>c</string><dict/></array>")
            + frame("<array><string>SDMessageDeviceReadyToReceiveChanges</string></array>"),
        frame("<array><string>SDMessageRemapRecordIdentifiers</string><string>c</string><dict/></array>"),
        frame("<array><string>SDMessageDeviceWillClearAllRecords</string></array>"),
    };
    // call is both the number in the file name and the leading byte of that file: seed-0 starts
    // with byte 0, and the fourteenth seed starts with byte 13.
    int call = 0;
    for (const QByteArray &seed : seeds) {
        QFile file(folder.filePath(QStringLiteral("seed-%1").arg(call)));
        // The write must report the seed's size plus 1, for the leading byte. A failed open or a
        // short write stops the run with 1.
        if (!file.open(QIODevice::WriteOnly) || file.write(char(call) + seed) != seed.size() + 1)
            return 1;
        ++call;
    }
    return 0;
}
