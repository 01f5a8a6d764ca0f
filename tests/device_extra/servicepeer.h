#pragma once

// The phone's side of a service socket for the tests: a connected socket
// pair whose far end writes the replies it was given, then closes its
// sending side, and meanwhile collects every byte the client sends. Writing
// and reading run in threads of their own, so transfers larger than the
// socket buffer cannot block either side.

#include "cftype.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

class ServicePeer
{
public:
    // An empty reply text sends nothing: the client reads the closed end.
    explicit ServicePeer(const QByteArray &replies = QByteArray()) : m_replies(replies)
    {
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
            return;
        m_client = sockets[0];
        m_phone = sockets[1];
        m_thread = std::thread([this] { serve(); });
    }

    // Plays the phone on the socket that `take` hands out once a client has
    // started the service (a simulated phone's tapped service); gives up
    // after ten seconds without one.
    ServicePeer(std::function<int()> take, const QByteArray &replies) : m_replies(replies)
    {
        m_thread = std::thread([this, take] {
            for (int tries = 0; tries < 10000 && m_phone == -1; ++tries) {
                m_phone = take();
                if (m_phone == -1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            serve();
        });
    }

    ~ServicePeer() { finish(); }
    ServicePeer(const ServicePeer &) = delete;
    ServicePeer &operator=(const ServicePeer &) = delete;

    bool isValid() const { return m_client != -1; }
    int clientSocket() const { return m_client; }

    // Ends the conversation and returns every byte the client sent. The
    // client end that this peer made is shut and closed first; a taken one
    // must have been closed by its client.
    QByteArray finish()
    {
        if (m_client != -1) {
            ::shutdown(m_client, SHUT_RDWR);
            ::close(m_client);
            m_client = -1;
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_phone != -1) {
            ::close(m_phone);
            m_phone = -1;
        }
        return m_received;
    }

private:
    // Writes the replies and closes the sending side, while collecting what
    // the client sends until it closes.
    void serve()
    {
        const int phone = m_phone;
        if (phone == -1)
            return;
        std::thread writer([this, phone] {
            qint64 done = 0;
            while (done < m_replies.size()) {
                const ssize_t n = ::send(phone, m_replies.constData() + done, size_t(m_replies.size() - done),
                                         MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += n;
            }
            ::shutdown(phone, SHUT_WR);
        });
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::recv(phone, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_received.append(buffer, int(n));
        }
        // A client that is gone reads nothing more.
        ::shutdown(phone, SHUT_RDWR);
        writer.join();
    }

    int m_client = -1;
    std::atomic<int> m_phone{-1};
    QByteArray m_replies;
    QByteArray m_received;
    std::thread m_thread;
};

namespace frames {

// A property list from the XML of its root value, in either encoding.
inline QByteArray plist(const QString &rootXml, int format)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
        + rootXml.toUtf8() + "</plist>\n";
    return CFType::fromPlistData(xml).toPlistData(format);
}

// One framed message: the 4-byte big-endian length, then the body.
inline QByteArray frame(const QByteArray &body)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), reinterpret_cast<uchar *>(bytes.data()));
    return bytes + body;
}

inline QByteArray xml(const QString &rootXml)
{
    return frame(plist(rootXml, 100));
}

inline QByteArray binary(const QString &rootXml)
{
    return frame(plist(rootXml, 200));
}

// The framed messages of a byte stream as XML, for readable comparisons;
// trailing bytes that are not a whole frame come last as "<rest N>".
inline QStringList readable(const QByteArray &stream)
{
    QStringList messages;
    int at = 0;
    while (stream.size() - at >= 4) {
        const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(stream.constData() + at));
        if (length > quint32(stream.size() - at - 4))
            break;
        const CFType value = CFType::fromPlistData(stream.mid(at + 4, int(length)));
        messages.append(QString::fromUtf8(value.toPlistData(100)));
        at += 4 + int(length);
    }
    if (at < stream.size())
        messages.append(QStringLiteral("<rest %1>").arg(stream.size() - at));
    return messages;
}

// The XML text of a property list given by its root value, as values are
// quoted in error texts.
inline QString xmlOf(const QString &rootXml)
{
    return QString::fromUtf8(plist(rootXml, 100));
}

} // namespace frames

// Runs `call` and returns its error text, empty when it succeeded.
template <typename Call>
QString errorOf(Call call)
{
    try {
        call();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Compares a client's bytes with the expected frames: first as readable XML,
// then byte for byte.
#define COMPARE_FRAMES(actual, expected)                                                                        \
    do {                                                                                                       \
        QCOMPARE(frames::readable(actual), frames::readable(expected));                                        \
        QCOMPARE((actual).toHex(), (expected).toHex());                                                        \
    } while (false)
