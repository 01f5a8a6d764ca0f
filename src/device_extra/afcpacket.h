#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The AFC file service's packet format, as byte buffers: the 40-byte header,
// the parameter blocks of the requests, and the reading of replies. Nothing
// here touches a socket; the wire functions send and receive what these
// build and read. Every integer on the wire is little-endian.

namespace afc {
constexpr quint64 opStatus = 1;
constexpr quint64 opData = 2;
constexpr quint64 opReadDirectory = 3;
constexpr quint64 opRemovePath = 8;
constexpr quint64 opMakeDirectory = 9;
constexpr quint64 opGetFileInfo = 10;
constexpr quint64 opFileOpen = 13;
constexpr quint64 opFileOpenResult = 14;
constexpr quint64 opFileRead = 15;
constexpr quint64 opFileWrite = 16;
constexpr quint64 opFileTell = 19;
constexpr quint64 opFileClose = 20;
constexpr quint64 opRenamePath = 24;
constexpr quint64 opFileLock = 27;

constexpr int headerBytes = 40;
constexpr quint32 maxReadRequestBytes = 65536;
constexpr quint32 maxWriteChunkBytes = 32768;
} // namespace afc

// One packet header:
//   offset  0, 8 bytes: magic "CFA6LPAA"
//   offset  8, 8 bytes: entire_length, header + parameter block + data
//   offset 16, 8 bytes: this_length, header + parameter block
//   offset 24, 8 bytes: packet_num
//   offset 32, 8 bytes: operation
struct AFCPacketHeader
{
    char magic[8];
    quint64 entire_length = 0;
    quint64 this_length = 0;
    quint64 packet_num = 0;
    quint64 operation = 0;

    AFCPacketHeader();
    // The header of a request on `socket` with a parameter block and data of
    // the given sizes.
    static AFCPacketHeader request(int socket, quint64 operation, quint64 parameterBytes, quint64 dataBytes = 0);
    // The 40 bytes as they go on the wire.
    QByteArray toBytes() const;
    // Reads a header from at least 40 bytes.
    static AFCPacketHeader fromBytes(const char *bytes);
};

// The packet number of requests on a socket: the handle widened as a signed
// 32-bit value; handle 0 gives 0xFFFFFFFF.
quint64 afc_packet_number(int socket);
// A u64 parameter in its 8 little-endian bytes.
QByteArray afc_u64_bytes(quint64 value);
// A path parameter: its UTF-8 bytes and one 0 byte.
QByteArray afc_path_bytes(const QString &path);

// The payload length a reply header announces (the low 32 bits of
// entire_length less the header, taken as signed); 0 when that is not
// positive. Throws when it is above kMaxPeerMessageBytes, the cap on what a
// peer announces: the field could otherwise ask for up to 2 GiB before a
// byte of it arrives.
qint32 afc_reply_payload_length(const AFCPacketHeader &header);
// What a received reply means: its payload for an answer or a status that the
// caller takes (`statusCode` set) or that is 0; throws for a non-zero status
// the caller does not take, a status without its 8 bytes, and any other
// operation.
QByteArray afc_reply_result(const AFCPacketHeader &header, const QByteArray &payload, quint32 *statusCode);

// The file handle of an open reply's payload; 0 when it holds fewer than 8
// bytes.
quint64 afc_open_handle(const QByteArray &payload);
// Folder entry names: each 0 byte ends one; bytes after the last are ignored.
QStringList afc_parse_directory(const QByteArray &payload);
// Alternating key and value texts, each 0-terminated; a repeated key keeps
// its last value, a key without value is dropped.
QMap<QString, QString> afc_parse_file_info(const QByteArray &payload);
// The full path of a folder entry: the folder, one "/" and the name.
QString afc_join_path(const QString &folder, const QString &name);
