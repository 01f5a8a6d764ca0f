/*
 * Checks the length-prefixed message framing of mobiledevice_sendmsg and mobiledevice_recmsg over
 * a local socket pair that init opens fresh for each test function and cleanup closes. Round trips
 * send on one end from a second thread while the main thread receives on the other, so large
 * bodies drain as they go out. Failure rows write raw bytes by hand and compare the exact error
 * text, which carries how many bytes arrived and, when a request was given, its serialized text.
 * Send tests cover a null message, a closed peer and a peer that never reads.
 */
#include "mobiledevice.h"
#include "simphones.h"
#include "sockets.h"

#include <QtTest>

#include <stdexcept>
#include <thread>

// Framed property lists on a local socket pair: a 4-byte big-endian length,
// then the body.
class TestFraming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void receiveFailures_data();
    void receiveFailures();
    void nullMessageSendsNothing();
    void sendToClosedPeer();
    void sendToPeerThatNeverReads();

private:
    // Both ends of the socket pair that init opens for each test function; a test that closes an
    // end itself sets it to -1.
    int m_ends[2] = {-1, -1};
};

// Builds a dictionary with a one-element array and a payload of dataBytes 'x' bytes, so the framed
// size grows with dataBytes; roundTrip and the send tests use it to pass socket buffer sizes.
static CFType sampleMessage(int dataBytes)
{
    CFType message = CFType::newDictionary();
    message.setValue(CFType::fromString("Sources"), CFType::newArray().append(CFType::fromString("SMS")));
    message.setValue(CFType::fromString("Payload"), CFType::fromBytes(QByteArray(dataBytes, 'x')));
    return message;
}

void TestFraming::initTestCase()
{
    QVERIFY(simphones::loadStandIns());
    // Sets a shared library global once for every test function in this file, before any receive
    // runs.
    mobiledevice_length_timeout_ms = 300;
}

void TestFraming::init()
{
    // A new connected pair per test function, so bytes left over by one test cannot reach the
    // next.
    QVERIFY(os::socketPair(m_ends));
}

void TestFraming::cleanup()
{
    socket_close(m_ends[0]);
    socket_close(m_ends[1]);
    m_ends[0] = m_ends[1] = -1;
}

void TestFraming::roundTrip_data()
{
    QTest::addColumn<bool>("binary");
    QTest::addColumn<int>("dataBytes");
    QTest::newRow("XML") << false << 10;
    QTest::newRow("binary") << true << 10;
    // Far more than a socket buffer: sends loop over partial sends while the
    // other side reads.
    QTest::newRow("binary, 3 MiB") << true << 3 * 1024 * 1024;
}

void TestFraming::roundTrip()
{
    QFETCH(bool, binary);
    QFETCH(int, dataBytes);
    const CFType message = sampleMessage(dataBytes);
    QString sendError;
    // The send runs on its own thread because the 3 MiB row is larger than the socket buffers:
    // sending on the receiving thread would stall before mobiledevice_recmsg began draining.
    std::thread sender([&] {
        try {
            mobiledevice_sendmsg(m_ends[0], message, binary, 5000);
        } catch (const std::runtime_error &e) {
            // Exceptions do not cross the thread boundary, so the text is kept and compared after
            // join; an empty string means the send succeeded.
            sendError = QString::fromUtf8(e.what());
        }
    });
    const CFType received = mobiledevice_recmsg(m_ends[1], CFType(), 5000);
    // Joined before any QCOMPARE, since a failing comparison returns from the function and
    // destroying a still joinable std::thread terminates the process.
    sender.join();
    QCOMPARE(sendError, QString());
    // Compares serialized forms rather than objects: whichever encoding went over the wire, the
    // received value must serialize like the original.
    QCOMPARE(received.toPlistData(200), message.toPlistData(200));
}

void TestFraming::receiveFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QString>("error"); // empty: a null value without error

    // Each row writes these bytes, then either closes the writer so the reader meets end of
    // stream, or leaves it open so only the 300 ms wait ends the read.
    QTest::newRow("2 bytes, then close") << QByteArray("\x00\x01", 2) << true
                                         << "mobiledevice_recmsg(msg-length) error, received length: 2.";
    QTest::newRow("2 bytes, then the wait ends") << QByteArray("\x00\x01", 2) << false
                                                 << "mobiledevice_recmsg(msg-length) error, received length: 2.";
    QTest::newRow("nothing") << QByteArray() << true << "mobiledevice_recmsg(msg-length) error, received length: 0.";
    // A zero length yields a null value and no exception, as does a five-byte body that does not
    // parse as a property list.
    QTest::newRow("length 0") << QByteArray(4, '\0') << false << "";
    // Lengths above the 64 MiB cap are refused before any body is read, so the error reports 0
    // body bytes although 100 were waiting.
    QTest::newRow("length 0x80000000") << QByteArray("\x80\x00\x00\x00", 4) + QByteArray(100, 'x') << true
                                       << "mobiledevice_recmsg(msg) error, received length: 0.";
    QTest::newRow("length 64 MiB + 1") << QByteArray("\x04\x00\x00\x01", 4) + QByteArray(100, 'x') << true
                                       << "mobiledevice_recmsg(msg) error, received length: 0.";
    // The cap itself is a length that may come: the body is awaited.
    QTest::newRow("length 64 MiB, short body") << QByteArray("\x04\x00\x00\x00", 4) + QByteArray(100, 'x') << true
                                               << "mobiledevice_recmsg(msg) error, received length: 100.";
    // Length 0x64 is 100, but only 10 body bytes arrive before the close, so the error reports 10.
    QTest::newRow("short body") << QByteArray("\x00\x00\x00\x64", 4) + QByteArray(10, 'x') << true
                                << "mobiledevice_recmsg(msg) error, received length: 10.";
    QTest::newRow("body that is no property list") << QByteArray("\x00\x00\x00\x05hello", 9) << false << "";
}

void TestFraming::receiveFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    QFETCH(QString, error);
    CFType request = CFType::newDictionary();
    // Used as the second req; its serialized text must follow the error message.
    request.setValue(CFType::fromString("Request"), CFType::fromString("CopyFiles"));
    // Without a request, then with one, which the error text quotes.
    for (const CFType &req : {CFType(), request}) {
        int ends[2];
        QVERIFY(os::socketPair(ends));
        // The whole byte string must be written before the read starts, so the reader sees exactly
        // these bytes.
        QCOMPARE(os::socketSend(ends[0], bytes.constData(), bytes.size(), 1000), bytes.size());
        if (closeAfter) {
            // Closing the writer gives end of stream right after the bytes; left open, the read
            // runs until its 300 ms limit.
            socket_close(ends[0]);
            ends[0] = -1;
        }
        QString thrown;
        CFType value;
        try {
            value = mobiledevice_recmsg(ends[1], req, 300);
        } catch (const std::runtime_error &e) {
            thrown = QString::fromUtf8(e.what());
        }
        // Both ends are closed before the comparisons, since a failing QCOMPARE returns and would
        // leave them open.
        socket_close(ends[0]);
        socket_close(ends[1]);
        // For a null request or a row expecting no error the text is compared as is; otherwise it
        // must continue with a newline and the request's plist text cut to 800 characters.
        const QString expected = error.isEmpty() || !req.ref()
            ? error
            : error + "\n" + QString::fromUtf8(request.toPlistData(100)).left(800);
        QCOMPARE(thrown, expected);
        // Whether or not it threw, a failed read must leave no value.
        QVERIFY(!value.ref());
    }
}

void TestFraming::nullMessageSendsNothing()
{
    // A null message must write nothing: a 50 ms wait on the other end is expected to return 0.
    mobiledevice_sendmsg(m_ends[0], CFType(), false, 1000);
    QCOMPARE(socket_wait(m_ends[1], 50, true), 0);
}

void TestFraming::sendToClosedPeer()
{
    // With the reading end closed, every write from the other end fails.
    socket_close(m_ends[1]);
    m_ends[1] = -1;
    // Without MSG_NOSIGNAL this would end the process with SIGPIPE.
    QVERIFY_EXCEPTION_THROWN(mobiledevice_sendmsg(m_ends[0], sampleMessage(10), false, 1000), std::runtime_error);
    // Both the XML and the binary encoding must raise the error rather than stop the process.
    QVERIFY_EXCEPTION_THROWN(mobiledevice_sendmsg(m_ends[0], sampleMessage(10), true, 1000), std::runtime_error);
}

void TestFraming::sendToPeerThatNeverReads()
{
    // Far more than the socket buffers hold: a send ends when its time is up,
    // with what went out so far, instead of waiting for the reader.
    const int bytes = 16 * 1024 * 1024;
    const QByteArray data(bytes, 'x');
    // With a 200 ms limit the raw send must return a partial count, more than zero and less than
    // all 16 MiB.
    const int sent = socket_send(m_ends[0], data.constData(), bytes, 200);
    QVERIFY2(sent > 0 && sent < bytes, qPrintable(QString::number(sent)));

    int ends[2];
    // A second pair, so the bytes already stuck in m_ends play no part in this send.
    QVERIFY(os::socketPair(ends));
    QString thrown;
    try {
        // The message carries 16 MiB of payload, so it cannot finish within 200 ms against a
        // reader that never reads.
        mobiledevice_sendmsg(ends[0], sampleMessage(bytes), true, 200);
    } catch (const std::runtime_error &e) {
        thrown = QString::fromUtf8(e.what());
    }
    socket_close(ends[0]);
    socket_close(ends[1]);
    // Only the error's first line is fixed; the text after it is not compared.
    QVERIFY2(thrown.startsWith("mobiledevice_sendmsg(msg) error.\n"), qPrintable(thrown.left(100)));
}

QTEST_GUILESS_MAIN(TestFraming)
#include "tst_framing.moc"
