/*
 * Runs each AFC client call against a ServicePeer that plays the phone. A row gives the call as a
 * function of the client socket, the reply bytes the peer writes, the requests the client must
 * send, and the expected result or error text. After the call the peer is finished, and every byte
 * it received is compared with requestBytes built for the same socket, so packet numbers must
 * match as well. Further slots check how a descriptor number becomes the packet number, what a
 * send to a closed peer reports, and the house_arrest VendContainer exchange, which uses
 * length-framed property lists instead of AFC packets.
 */
#include "afcframes.h"
#include "afcwire.h"
#include "servicepeer.h"
#include "simphones.h"

#include <QCryptographicHash>
#include <QtTest>

#include <fcntl.h>

#include <functional>
#include <stdexcept>

// The AFC requests over a socket pair: the test writes the phone's replies,
// runs one call, then compares every byte the client sent.
class TestAfcWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exchanges_data();
    void exchanges();
    void packetNumberOfDescriptor_data();
    void packetNumberOfDescriptor();
    void sendToClosedPeer();
    void vendContainer_data();
    void vendContainer();
};

using namespace afcframes;

namespace {

using Call = std::function<QString(int socket)>;

// Gives repeatable bytes for large transfers: byte i is (i * 31 + seed) & 0xff, so with seed 1 the
// first bytes are 1, 32, 63; different seeds keep the big and tail blocks distinct.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed) & 0xff);
    return bytes;
}

// Size plus MD5 keeps a mismatch message short for transfers of 64 KiB.
QString digest(const QByteArray &bytes)
{
    return QString::number(bytes.size()) + " "
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

Call readCall(quint32 length)
{
    // Reads with handle 9 into a buffer one byte longer than asked and reports the digest of the n
    // bytes returned, flagged when the guard byte was overwritten.
    return [length](int socket) {
        // A guard byte past the buffer shows a write beyond the count asked.
        QByteArray buffer(int(length) + 1, '#');
        const int n = mobiledevice_afc_file_read(socket, 9, buffer.data(), length);
        return digest(buffer.left(n)) + (buffer.endsWith('#') ? "" : " overrun");
    };
}

Call writeCall(const QByteArray &data)
{
    // Writes with handle 9 and returns, as text, the count the call reports.
    return [data](int socket) {
        return QString::number(mobiledevice_afc_file_write(socket, 9, data.constData(), quint32(data.size())));
    };
}

} // namespace

// Registers the call type so it can be a column of the test table.
Q_DECLARE_METATYPE(Call)

void TestAfcWire::initTestCase()
{
    QVERIFY(simphones::loadStandIns());
}

void TestAfcWire::exchanges_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QList<Request>>("requests");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error");

    const QByteArray ab = afc_path_bytes("ab");
    const QByteArray handle = afc_u64_bytes(9);
    // Open mode 3 goes as an 8-byte value ahead of the path in the request block.
    const Call open = [](int s) { return QString::number(mobiledevice_afc_file_open(s, "ab", 3)); };
    const Call remove = [](int s) { mobiledevice_afc_remove_path(s, "ab"); return QString("done"); };
    const Call lock = [](int s) { return QString::number(mobiledevice_afc_file_lock(s, 9, 2)); };
    const QList<Request> removeAb{{afc::opRemovePath, ab, {}}};
    const QList<Request> openAb{{afc::opFileOpen, afc_u64_bytes(3) + ab, {}}};

    // The handle comes back as the reply's 8-byte value: 0x1122 is 4386.
    QTest::newRow("open") << open << reply(afc::opFileOpenResult, afc_u64_bytes(0x1122)) << openAb << "4386"
                          << QString();
    // An open reply with no payload yields handle 0 rather than an error.
    QTest::newRow("open reply without payload") << open << reply(afc::opFileOpenResult) << openAb << "0" << QString();
    QTest::newRow("open refused") << open << status(2) << openAb << QString()
                                  << "read AFC failed, received AFC_OP_STATUS, param1=2.";
    QTest::newRow("remove, status 0") << remove << status(0) << removeAb << "done" << QString();
    QTest::newRow("remove, status 9") << remove << status(9) << removeAb << QString()
                                      << "read AFC failed, received AFC_OP_STATUS, param1=9.";
    QTest::newRow("make folder")
        << Call([](int s) { mobiledevice_afc_make_directory(s, "/x"); return QString("done"); }) << status(0)
        << QList<Request>{{afc::opMakeDirectory, afc_path_bytes("/x"), {}}} << "done" << QString();
    QTest::newRow("rename")
        << Call([](int s) { mobiledevice_afc_rename_path(s, "/a", QString::fromUtf8("/\xc3\xa9")); return QString("done"); })
        << status(0)
        << QList<Request>{{afc::opRenamePath, afc_path_bytes("/a") + afc_path_bytes(QString::fromUtf8("/\xc3\xa9")), {}}}
        << "done" << QString();
    QTest::newRow("close") << Call([](int s) { mobiledevice_afc_file_close(s, 9); return QString("done"); })
                           << status(0) << QList<Request>{{afc::opFileClose, handle, {}}} << "done" << QString();
    // Lock reports a nonzero status as its result instead of throwing, and an answer that is not a
    // status yields 0.
    QTest::newRow("lock returns its code") << lock << status(35)
                                           << QList<Request>{{afc::opFileLock, handle + afc_u64_bytes(2), {}}} << "35"
                                           << QString();
    QTest::newRow("lock answered without status") << lock << reply(afc::opData)
                                                  << QList<Request>{{afc::opFileLock, handle + afc_u64_bytes(2), {}}}
                                                  << "0" << QString();
    // An operation of -1 is sent as 0xFFFFFFFF: its low 32 bits, not sign-extended to 64.
    QTest::newRow("lock operation -1 keeps its low half")
        << Call([](int s) { return QString::number(mobiledevice_afc_file_lock(s, 9, -1)); }) << status(0)
        << QList<Request>{{afc::opFileLock, handle + afc_u64_bytes(0xFFFFFFFFu), {}}} << "0" << QString();

    const QByteArray big = pattern(65536, 1);
    const QByteArray tail = pattern(10, 2);
    // Reading 0 bytes sends no request at all, so the peer writes and expects nothing.
    QTest::newRow("read of 0 bytes") << readCall(0) << QByteArray() << QList<Request>() << digest({}) << QString();
    // Reads are asked in pieces of at most 65536: 65546 becomes 65536, then the 10 left.
    QTest::newRow("read of 65546 bytes in two requests")
        << readCall(65546) << reply(afc::opData, big) + reply(afc::opData, tail)
        << QList<Request>{{afc::opFileRead, handle + afc_u64_bytes(65536), {}},
                          {afc::opFileRead, handle + afc_u64_bytes(10), {}}}
        << digest(big + tail) << QString();
    // The first reply brings only 10 bytes, so 65536 are still wanted and asked for again; the
    // empty second reply ends the read at 10 bytes.
    QTest::newRow("read stops at an empty reply")
        << readCall(65546) << reply(afc::opData, tail) + reply(afc::opData)
        << QList<Request>{{afc::opFileRead, handle + afc_u64_bytes(65536), {}},
                          {afc::opFileRead, handle + afc_u64_bytes(65536), {}}}
        << digest(tail) << QString();
    // Eight bytes come back for five asked; only five reach the buffer and the guard byte stays.
    QTest::newRow("read reply larger than asked is cut")
        << readCall(5) << reply(afc::opData, "abcdefgh") << QList<Request>{{afc::opFileRead, handle + afc_u64_bytes(5), {}}}
        << digest("abcde") << QString();
    QTest::newRow("read refused") << readCall(5) << status(1)
                                  << QList<Request>{{afc::opFileRead, handle + afc_u64_bytes(5), {}}} << QString()
                                  << "read AFC failed, received AFC_OP_STATUS, param1=1.";

    const QByteArray written = pattern(32773, 3);
    // Writes go in chunks of at most 32768 data bytes, each answered by a status: 32773 is 32768
    // then 5, and the call returns the total.
    QTest::newRow("write of 0 bytes") << writeCall({}) << QByteArray() << QList<Request>() << "0" << QString();
    QTest::newRow("write of 32773 bytes in two chunks")
        << writeCall(written) << status(0) + status(0)
        << QList<Request>{{afc::opFileWrite, handle, written.left(32768)}, {afc::opFileWrite, handle, written.mid(32768)}}
        << "32773" << QString();
    // A failing status on the second chunk throws only after both chunks were sent.
    QTest::newRow("write refused after the first chunk")
        << writeCall(written) << status(0) + status(4)
        << QList<Request>{{afc::opFileWrite, handle, written.left(32768)}, {afc::opFileWrite, handle, written.mid(32768)}}
        << QString() << "read AFC failed, received AFC_OP_STATUS, param1=4.";

    // The unterminated "c" is dropped from the listing.
    QTest::newRow("read folder")
        << Call([](int s) { return mobiledevice_afc_read_directory(s, "/").join('|'); })
        << reply(afc::opData, QByteArrayLiteral(".\0..\0a\0b\0c"))
        << QList<Request>{{afc::opReadDirectory, afc_path_bytes("/"), {}}} << ".|..|a|b" << QString();
    // The expected text lists keys alphabetically, as the loop visits them, not in reply order.
    QTest::newRow("file information")
        << Call([](int s) {
               const auto info = mobiledevice_afc_get_file_info(s, "/a");
               QStringList pairs;
               for (auto it = info.begin(); it != info.end(); ++it)
                   pairs << it.key() + "=" + it.value();
               return pairs.join(',');
           })
        << reply(afc::opData, QByteArrayLiteral("st_size\00012\0st_ifmt\0S_IFREG\0"))
        << QList<Request>{{afc::opGetFileInfo, afc_path_bytes("/a"), {}}} << "st_ifmt=S_IFREG,st_size=12" << QString();

    // Only a header is written; the announced size is refused before any payload is read.
    AFCPacketHeader huge;
    huge.operation = afc::opData;
    huge.entire_length = huge.this_length = 40 + quint64(0x7FFFFFFF);
    QTest::newRow("2 GiB announced") << remove << huge.toBytes() << removeAb << QString()
                                     << "read AFC file block data failed.";
    QTest::newRow("status of 4 bytes") << remove << reply(afc::opStatus, QByteArray(4, '\0')) << removeAb << QString()
                                       << "read AFC file block data failed.";
    QTest::newRow("operation 5 with 4 bytes")
        << remove << reply(5, QByteArray::fromHex("07000000")) << removeAb << QString()
        << "read AFC failed, Unknown operation code received 5, param1=7.";
    QTest::newRow("operation 5") << remove << reply(5, afc_u64_bytes(1)) << removeAb << QString()
                                 << "read AFC failed, Unknown operation code received 5, param1=1.";
    // 39 bytes are one short of a header; 44 are a full header plus half of the 8-byte status.
    QTest::newRow("header cut short") << remove << status(0).left(39) << removeAb << QString()
                                      << "read AFC header failed.";
    QTest::newRow("payload cut short") << remove << status(0).left(44) << removeAb << QString()
                                       << "read AFC file block data failed.";
    // With no replies the peer closes its sending side at once, and the client reads the end of
    // the stream.
    QTest::newRow("no reply") << remove << QByteArray() << removeAb << QString() << "read AFC header failed.";
}

void TestAfcWire::exchanges()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, replies);
    QFETCH(QList<Request>, requests);
    QFETCH(QString, result);
    QFETCH(QString, error);

    // The peer writes all replies up front while the client reads them as it goes.
    ServicePeer peer(replies);
    QVERIFY(peer.isValid());
    const int socket = peer.clientSocket();
    QString got;
    // A success must match the result and an error must match the text; the caught branch leaves
    // the result unchecked.
    try {
        got = call(socket);
        QVERIFY2(error.isEmpty(), "the call succeeded");
        QCOMPARE(got, result);
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
    // Requests are compared on both paths, since a failing call must still have sent exactly the
    // expected packets; the same socket number goes into requestBytes so packet numbers agree.
    QCOMPARE(peer.finish().toHex(), requestBytes(socket, requests).toHex());
}

void TestAfcWire::packetNumberOfDescriptor_data()
{
    QTest::addColumn<int>("descriptor");
    QTest::addColumn<quint64>("packetNum");

    // Descriptor 0 again becomes packet number 0xFFFFFFFF; other descriptors are used as they are.
    QTest::newRow("descriptor 0") << 0 << quint64(0xFFFFFFFFu);
    QTest::newRow("descriptor 7") << 7 << quint64(7);
}

void TestAfcWire::packetNumberOfDescriptor()
{
    QFETCH(int, descriptor);

    // The client's end is moved onto the descriptor for the one call; what
    // stood there before comes back afterwards. The descriptor is kept taken
    // meanwhile, so that the socket pair cannot land on it.
    const int saved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 100);
    // Nothing was open there, so /dev/null holds the slot until the socket pair exists, keeping
    // socketpair from picking this number.
    if (saved < 0) {
        const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        QVERIFY(::dup2(placeholder, descriptor) == descriptor);
        ::close(placeholder);
    }
    ServicePeer peer(status(0));
    // dup2 replaces whatever held the descriptor with the client's end, so the call talks to the
    // peer through that number.
    QVERIFY(::dup2(peer.clientSocket(), descriptor) == descriptor);
    QString error;
    try {
        mobiledevice_afc_remove_path(descriptor, "ab");
    } catch (const std::runtime_error &e) {
        error = e.what();
    }
    // Restores the saved descriptor, or closes the slot when it had been empty, before the result
    // is checked.
    if (saved >= 0) {
        ::dup2(saved, descriptor);
        ::close(saved);
    } else {
        ::close(descriptor);
    }
    QCOMPARE(error, QString());

    const QByteArray sent = peer.finish();
    // 43 bytes is one remove request: 40 header bytes plus 3 for "ab", and no data.
    QCOMPARE(sent.size(), 43);
    QTEST(AFCPacketHeader::fromBytes(sent.constData()).packet_num, "packetNum");
}

void TestAfcWire::sendToClosedPeer()
{
    int sockets[2];
    // The far end is closed before the call, so sending the header fails and the call reports it
    // with the fixed text.
    QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) == 0);
    ::close(sockets[1]);
    try {
        mobiledevice_afc_remove_path(sockets[0], "ab");
        QFAIL("a request to a closed peer succeeded");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("send AFC header (8) error."));
    }
    ::close(sockets[0]);
}

void TestAfcWire::vendContainer_data()
{
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QString>("error"); // a prefix; empty: success

    // Any Error key fails with a text naming the identifier, whatever the type of its value; the
    // binary row shows that binary replies are read too.
    QTest::newRow("error key") << frames::xml("<dict><key>Error</key><string>NoSuchApplication</string></dict>")
                               << "can not find com.example.notes.";
    QTest::newRow("error key of another kind") << frames::binary("<dict><key>Error</key><integer>0</integer></dict>")
                                               << "can not find com.example.notes.";
    // A reply without an Error key succeeds, and so does one whose root is not a dictionary.
    QTest::newRow("complete") << frames::xml("<dict><key>Status</key><string>Complete</string></dict>") << QString();
    QTest::newRow("not a dictionary") << frames::xml("<array><string>Error</string></array>") << QString();
    // With no reply the frame's length cannot be read, and the call fails.
    QTest::newRow("no reply") << QByteArray() << "mobiledevice_recmsg(msg-length) error, received length: 0.\n";
}

void TestAfcWire::vendContainer()
{
    QFETCH(QByteArray, replies);
    QFETCH(QString, error);

    ServicePeer peer(replies);
    QString failure;
    try {
        mobiledevice_house_arrest_vend_container(peer.clientSocket(), "com.example.notes");
    } catch (const std::runtime_error &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Errors are matched by prefix, since more text may follow the fixed start.
    if (error.isEmpty())
        QCOMPARE(failure, QString());
    else
        QVERIFY2(failure.startsWith(error), qPrintable(failure));
    // The request is one XML-framed dictionary with Command and Identifier, and it is sent the
    // same whether the reply succeeds or fails.
    COMPARE_FRAMES(peer.finish(), frames::xml("<dict><key>Command</key><string>VendContainer</string>"
                                              "<key>Identifier</key><string>com.example.notes</string></dict>"));
}

QTEST_GUILESS_MAIN(TestAfcWire)
#include "tst_afcwire.moc"
