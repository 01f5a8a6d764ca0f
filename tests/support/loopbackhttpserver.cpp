/*
 * Serves HTTP on a free loopback port for tests. The constructor takes each new connection, counts
 * it, parents its socket to the server and sends its data to readFrom. readFrom gathers bytes per
 * socket until the headers and the Content-Length body are whole, then records the request,
 * answers with the reply set for its path or an empty 200, and closes the connection.
 */
#include "loopbackhttpserver.h"

#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer()
{
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Dropping the buffer here keeps m_buffers from holding keys of deleted sockets.
            connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
        }
    });
}

void LoopbackHttpServer::setReply(const QByteArray &path, int status, const QByteArray &body)
{
    m_replies.insert(path, Reply{status, body});
}

QString LoopbackHttpServer::hostSetting() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void LoopbackHttpServer::readFrom(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // Without a content-length header this is 0, so the request ends at the blank line; with
    // headers ending at byte 40 and a length of 5, 49 bytes must have arrived.
    const int bodyLength = request.headers.value("content-length").toInt();
    if (buffer.size() - headerEnd - 4 < bodyLength)
        return;
    request.body = buffer.mid(headerEnd + 4, bodyLength);
    buffer.clear();

    m_requests.append(request);
    // The query is cut before the look-up, so "/a?x=1" gets the reply set for "/a".
    const Reply reply = m_replies.value(request.path.split('?').value(0), Reply{200, QByteArray()});
    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(reply.status) + (reply.status == 200 ? " OK" : " Status")
                  + "\r\nContent-Length: "
                  + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
    socket->disconnectFromHost();
    emit requestReceived();
}
