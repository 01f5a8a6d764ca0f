#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A tiny HTTP/1.1 server on 127.0.0.1 and a free port for tests of the
// program's web requests: it records every complete request and answers it
// (an empty "200 OK" unless a reply was set for its path) and closes the
// connection.
class LoopbackHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };

    LoopbackHttpServer();
    quint16 port() const { return m_server.serverPort(); }
    // "127.0.0.1:<port>", the form of the web-service host setting.
    QString hostSetting() const;
    int connectionCount() const { return m_connections; }
    const QList<Request> &requests() const { return m_requests; }
    // The status and body that requests of this path (without its query) get.
    void setReply(const QByteArray &path, int status, const QByteArray &body);

signals:
    void requestReceived();

private:
    void readFrom(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
    struct Reply
    {
        int status;
        QByteArray body;
    };
    QHash<QByteArray, Reply> m_replies;
    int m_connections = 0;
};
