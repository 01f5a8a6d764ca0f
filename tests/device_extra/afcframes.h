#pragma once

// AFC packets for the tests: the replies a phone writes and the requests a
// client is expected to send, as bytes.

#include "afcpacket.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace afcframes {

// One request the client is expected to send.
struct Request
{
    Request(quint64 operation = 0, const QByteArray &block = {}, const QByteArray &data = {})
        : operation(operation), block(block), data(data)
    {
    }
    quint64 operation;
    QByteArray block;
    QByteArray data;
};

// A reply; its packet number is one the client does not look at.
inline QByteArray reply(quint64 operation, const QByteArray &payload = QByteArray())
{
    AFCPacketHeader header;
    header.entire_length = header.this_length = quint64(afc::headerBytes + payload.size());
    header.operation = operation;
    header.packet_num = 1;
    return header.toBytes() + payload;
}

inline QByteArray status(quint64 code)
{
    return reply(afc::opStatus, afc_u64_bytes(code));
}

// An answer of 0-terminated texts, as folder and information replies are.
inline QByteArray texts(const QStringList &values)
{
    QByteArray payload;
    for (const QString &value : values)
        payload += value.toUtf8() + '\0';
    return reply(afc::opData, payload);
}

inline QByteArray requestBytes(int socket, const QList<Request> &requests)
{
    QByteArray bytes;
    for (const Request &r : requests) {
        const auto header = AFCPacketHeader::request(socket, r.operation, quint64(r.block.size()), quint64(r.data.size()));
        bytes += header.toBytes() + r.block + r.data;
    }
    return bytes;
}

} // namespace afcframes

Q_DECLARE_METATYPE(afcframes::Request)
