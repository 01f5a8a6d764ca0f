/*
 * Checks the AFC packet helpers without a socket: the byte layout of a request header, how its
 * lengths and packet number follow from the socket, block and data sizes, how a reply header's
 * length becomes a payload size or an error, which reply operations pass their payload through,
 * and how folder listings, file information and paths are split or joined. Most cases are
 * data-driven: each _data slot fills a table of rows, and its partner slot fetches one row and
 * compares it with what the helper returns or throws.
 */
#include "afcpacket.h"

#include <QtTest>

#include <stdexcept>

// The AFC packet format as bytes: request headers and parameter blocks, and
// what a reply's header and payload mean.
class TestAfcPacket : public QObject
{
    Q_OBJECT

private slots:
    void headerBytes();
    void requestLengths_data();
    void requestLengths();
    void replyPayloadLength_data();
    void replyPayloadLength();
    void replyResult_data();
    void replyResult();
    void parseDirectory_data();
    void parseDirectory();
    void parseFileInfo_data();
    void parseFileInfo();
    void joinPath_data();
    void joinPath();
};

using TextMap = QMap<QString, QString>;
// Registers the map type so QFETCH and QTEST can carry expected file information through the test
// table.
Q_DECLARE_METATYPE(TextMap)

static AFCPacketHeader replyHeader(quint64 operation, quint64 entireLength)
{
    // Sets only what the reply helpers read: the operation, and both lengths set to the same
    // total; magic and packet number keep their defaults.
    AFCPacketHeader header;
    header.operation = operation;
    header.entire_length = entireLength;
    header.this_length = entireLength;
    return header;
}

void TestAfcPacket::headerBytes()
{
    // Socket 7 with an 11-byte block: 40 header bytes plus 11 gives 51 for both lengths, and the
    // socket number becomes the packet number.
    const AFCPacketHeader header = AFCPacketHeader::request(7, afc::opFileOpen, 11);
    // The header is the 8-byte magic followed by four little-endian 64-bit fields: entire length,
    // this length, packet number, then operation, 40 bytes in all.
    const QByteArray expected = QByteArray("CFA6LPAA", 8) + QByteArray::fromHex("3300000000000000"
                                                                             "3300000000000000"
                                                                             "0700000000000000"
                                                                             "0d00000000000000");
    QCOMPARE(header.toBytes().toHex(), expected.toHex());

    // Reading the same bytes back must give every field again, so toBytes and fromBytes agree on
    // the layout.
    const AFCPacketHeader back = AFCPacketHeader::fromBytes(expected.constData());
    QCOMPARE(QByteArray(back.magic, 8), QByteArray("CFA6LPAA"));
    QCOMPARE(back.entire_length, quint64(51));
    QCOMPARE(back.this_length, quint64(51));
    QCOMPARE(back.packet_num, quint64(7));
    QCOMPARE(back.operation, afc::opFileOpen);
}

void TestAfcPacket::requestLengths_data()
{
    QTest::addColumn<int>("socket");
    QTest::addColumn<quint64>("operation");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<quint64>("dataBytes");
    QTest::addColumn<quint64>("thisLength");
    QTest::addColumn<quint64>("entireLength");
    QTest::addColumn<quint64>("packetNum");

    // afc_path_bytes adds one byte to the text, as the remove row shows: 40 plus 3 for "ab" is 43.
    const QByteArray path = afc_path_bytes("ab");
    QTest::newRow("open, two-character path") << 7 << afc::opFileOpen << afc_u64_bytes(1) + path << quint64(0)
                                              << quint64(51) << quint64(51) << quint64(7);
    // Socket 0 is not sent as packet number 0 but as 0xFFFFFFFF.
    QTest::newRow("remove, socket 0") << 0 << afc::opRemovePath << path << quint64(0) << quint64(43) << quint64(43)
                                      << quint64(0xFFFFFFFFu);
    // Two paths back to back: 3 bytes for "ab" and 4 for "cde" give 40 + 7 = 47.
    QTest::newRow("rename") << 3 << afc::opRenamePath << path + afc_path_bytes("cde") << quint64(0) << quint64(47)
                            << quint64(47) << quint64(3);
    // Handle and byte count are two 8-byte values, so 40 + 16 = 56.
    QTest::newRow("read") << 3 << afc::opFileRead << afc_u64_bytes(9) + afc_u64_bytes(65536) << quint64(0)
                          << quint64(56) << quint64(56) << quint64(3);
    QTest::newRow("close") << 3 << afc::opFileClose << afc_u64_bytes(9) << quint64(0) << quint64(48) << quint64(48)
                           << quint64(3);
    // Data counts only toward the entire length: this length stays 40 + 8 = 48 while the entire
    // length adds the 32768 data bytes; socket -2 comes out sign-extended as the packet number.
    QTest::newRow("write chunk, negative handle")
        << -2 << afc::opFileWrite << afc_u64_bytes(9) << quint64(32768) << quint64(48) << quint64(48 + 32768)
        << quint64(0xFFFFFFFFFFFFFFFEull);
}

void TestAfcPacket::requestLengths()
{
    QFETCH(int, socket);
    QFETCH(quint64, operation);
    QFETCH(QByteArray, block);
    QFETCH(quint64, dataBytes);

    // Only the block's size and the data size go in; the bytes themselves are not part of the
    // header.
    const AFCPacketHeader header = AFCPacketHeader::request(socket, operation, quint64(block.size()), dataBytes);
    QTEST(header.this_length, "thisLength");
    QTEST(header.entire_length, "entireLength");
    QTEST(header.packet_num, "packetNum");
    QCOMPARE(header.operation, operation);
}

void TestAfcPacket::replyPayloadLength_data()
{
    QTest::addColumn<quint64>("entireLength");
    QTest::addColumn<int>("expected"); // -1: refused

    // The payload size is the low 32 bits of entire length minus 40, read as signed: negative
    // sizes give 0 and sizes above 64 MiB are refused.
    QTest::newRow("header only") << quint64(40) << 0;
    // 0 minus 40 wraps to a negative low half, so a length shorter than a header gives 0 rather
    // than an error.
    QTest::newRow("shorter than a header") << quint64(0) << 0;
    QTest::newRow("eight bytes") << quint64(48) << 8;
    // 2^32 + 48 minus 40 leaves 2^32 + 8, whose low half is 8.
    QTest::newRow("upper half ignored") << (quint64(1) << 32 | 48) << 8;
    QTest::newRow("the cap") << quint64(40 + 64 * 1024 * 1024) << 64 * 1024 * 1024;
    QTest::newRow("one past the cap") << quint64(41 + 64 * 1024 * 1024) << -1;
    // 0x7FFFFFFF is still positive as signed, so the cap refuses it instead of it turning into 0.
    QTest::newRow("2 GiB less one") << quint64(40) + 0x7FFFFFFF << -1;
    // 0x80000000 is negative as a signed 32-bit value, so it gives 0, not a refusal.
    QTest::newRow("negative as signed") << quint64(40) + 0x80000000u << 0;
}

void TestAfcPacket::replyPayloadLength()
{
    QFETCH(quint64, entireLength);
    QFETCH(int, expected);

    // An accepted length must match the row; the catch side checks that only rows marked -1 reach
    // it, and always with the same error text.
    try {
        const qint32 length = afc_reply_payload_length(replyHeader(afc::opData, entireLength));
        QVERIFY2(expected >= 0, "a length past the cap was accepted");
        QCOMPARE(length, expected);
    } catch (const std::runtime_error &e) {
        QVERIFY2(expected < 0, e.what());
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("read AFC file block data failed."));
    }
}

void TestAfcPacket::replyResult_data()
{
    QTest::addColumn<quint64>("operation");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("takesStatus");
    QTest::addColumn<QString>("error");
    QTest::addColumn<quint32>("status");

    // Two 0-terminated texts; answer operations hand the payload back unchanged.
    const QByteArray answer("a\0b\0", 4);
    QTest::newRow("answer 2") << afc::opData << answer << false << QString() << quint32(0);
    QTest::newRow("answer 14") << afc::opFileOpenResult << answer << false << QString() << quint32(0);
    QTest::newRow("answer 19") << afc::opFileTell << answer << false << QString() << quint32(0);
    // Status 0 passes, and bytes after its 8-byte code are ignored.
    QTest::newRow("status 0") << afc::opStatus << afc_u64_bytes(0) << false << QString() << quint32(0);
    QTest::newRow("status 0 with more bytes") << afc::opStatus << afc_u64_bytes(0) + "zz" << false << QString()
                                              << quint32(0);
    // Without a status pointer a nonzero status throws, and the whole 64-bit code appears in the
    // text.
    QTest::newRow("status 7 not taken") << afc::opStatus << afc_u64_bytes(7) << false
                                        << "read AFC failed, received AFC_OP_STATUS, param1=7." << quint32(0);
    QTest::newRow("status above 32 bits not taken")
        << afc::opStatus << afc_u64_bytes(0x100000002ull) << false
        << "read AFC failed, received AFC_OP_STATUS, param1=4294967298." << quint32(0);
    // With a pointer, the code is stored instead of thrown, keeping only its low 32 bits:
    // 0x100000002 becomes 2.
    QTest::newRow("status 7 taken") << afc::opStatus << afc_u64_bytes(7) << true << QString() << quint32(7);
    QTest::newRow("status taken keeps the low half")
        << afc::opStatus << afc_u64_bytes(0x100000002ull) << true << QString() << quint32(2);
    // A status needs 8 bytes; 4 bytes fail as a short block even when a pointer is given.
    QTest::newRow("status of 4 bytes") << afc::opStatus << QByteArray(4, '\0') << true
                                       << "read AFC file block data failed." << quint32(0);
    QTest::newRow("status without payload") << afc::opStatus << QByteArray() << false
                                            << "read AFC file block data failed." << quint32(0);
    // Any other operation throws; param1 is the payload read as a little-endian number, so 01 02
    // 00 00 gives 513 and an empty payload gives 0.
    QTest::newRow("operation 5") << quint64(5) << afc_u64_bytes(300) << false
                                 << "read AFC failed, Unknown operation code received 5, param1=300." << quint32(0);
    QTest::newRow("operation 5, 4 bytes") << quint64(5) << QByteArray::fromHex("01020000") << true
                                          << "read AFC failed, Unknown operation code received 5, param1=513."
                                          << quint32(0);
    QTest::newRow("operation 5, empty") << quint64(5) << QByteArray() << false
                                        << "read AFC failed, Unknown operation code received 5, param1=0."
                                        << quint32(0);
    // A request operation sent back as a reply is treated like any unknown code.
    QTest::newRow("request code as reply") << afc::opFileRead << QByteArray() << false
                                           << "read AFC failed, Unknown operation code received 15, param1=0."
                                           << quint32(0);
}

void TestAfcPacket::replyResult()
{
    QFETCH(quint64, operation);
    QFETCH(QByteArray, payload);
    QFETCH(bool, takesStatus);
    QFETCH(QString, error);

    quint32 status = 0;
    try {
        // The entire length is 40 plus the payload, so the payload is exactly what the header
        // announces.
        const QByteArray result =
            afc_reply_result(replyHeader(operation, quint64(40 + payload.size())), payload, takesStatus ? &status : nullptr);
        QVERIFY2(error.isEmpty(), "the reply was accepted");
        QCOMPARE(result, payload);
        QTEST(status, "status");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
        // A reply that throws must leave the status untouched, even when a pointer was passed.
        QCOMPARE(status, quint32(0));
    }
}

void TestAfcPacket::parseDirectory_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("names");

    // Texts end at each 0 byte; trailing bytes without one are dropped, empty names are kept, and
    // names are decoded as UTF-8.
    QTest::newRow("last name unterminated") << QByteArrayLiteral("a\0b\0c") << QStringList{"a", "b"};
    QTest::newRow("dots and an empty name") << QByteArrayLiteral(".\0..\0\0x\0") << QStringList{".", "..", "", "x"};
    QTest::newRow("UTF-8") << QByteArrayLiteral("\xc3\xa9t\xc3\xa9\0") << QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9")};
    QTest::newRow("empty") << QByteArray() << QStringList();
}

void TestAfcPacket::parseDirectory()
{
    QFETCH(QByteArray, payload);
    QTEST(afc_parse_directory(payload), "names");
}

void TestAfcPacket::parseFileInfo_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<TextMap>("info");

    // Texts alternate key and value.
    QTest::newRow("size and type") << QByteArrayLiteral("st_size\00012\0st_ifmt\0S_IFREG\0")
                                   << TextMap{{"st_size", "12"}, {"st_ifmt", "S_IFREG"}};
    // A repeated key overwrites the earlier value, a key left without a value is dropped,
    // unterminated trailing bytes are ignored, and an empty text where a key is due is skipped
    // rather than taken as a key.
    QTest::newRow("repeated key keeps the last")
        << QByteArrayLiteral("k\0one\0k\0two\0") << TextMap{{"k", "two"}};
    QTest::newRow("key without value") << QByteArrayLiteral("k\0v\0lonely\0") << TextMap{{"k", "v"}};
    QTest::newRow("bytes after the last terminator") << QByteArrayLiteral("k\0v\0tail") << TextMap{{"k", "v"}};
    QTest::newRow("empty text while no key is pending")
        << QByteArrayLiteral("\0k\0v\0") << TextMap{{"k", "v"}};
}

void TestAfcPacket::parseFileInfo()
{
    QFETCH(QByteArray, payload);
    QTEST(afc_parse_file_info(payload), "info");
}

void TestAfcPacket::joinPath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");

    // A slash goes between folder and name only when the folder does not already end in one.
    QTest::newRow("root") << "/" << "/n";
    QTest::newRow("trailing slash") << "/x/" << "/x/n";
    QTest::newRow("plain folder") << "/x/y" << "/x/y/n";
}

void TestAfcPacket::joinPath()
{
    QFETCH(QString, folder);
    QTEST(afc_join_path(folder, "n"), "path");
}

QTEST_GUILESS_MAIN(TestAfcPacket)
#include "tst_afcpacket.moc"
