/*
 * Carries the AFC requests over a service socket: each public function builds a parameter block
 * with the afcpacket helpers, sends header then block, and reads one reply before returning. All
 * traffic goes through mobiledevice_afc_send_packet and mobiledevice_afc_recv_packet, which check
 * byte counts and turn short transfers into std::runtime_error. Reads and writes are split into
 * requests of at most 65536 and 32768 bytes, each answered before the next goes out. The
 * house_arrest function instead sends one property-list message that switches the socket to a
 * container.
 */
#include "afcwire.h"

#include "cftype.h"
#include "mobiledevice.h"

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// Sends a request whose parameter block is `block` and reads its reply.
QByteArray exchange(int socket, quint64 operation, const QByteArray &block, quint32 *statusCode = nullptr)
{
    // No data follows the block here, so the data size keeps its default of 0.
    const AFCPacketHeader request = AFCPacketHeader::request(socket, operation, quint64(block.size()));
    mobiledevice_afc_send_packet(socket, request, block.constData(), block.size());
    // The reply header is read but not kept; only the payload, or the taken status code, reaches
    // the caller.
    AFCPacketHeader reply;
    return mobiledevice_afc_recv_packet(socket, reply, statusCode);
}

} // namespace

void mobiledevice_afc_send_packet(int socket, const AFCPacketHeader &header, const char *block, int length)
{
    const QByteArray headerBytes = header.toBytes();
    // A short send of the 40 header bytes fails before the block goes out, so the device never
    // gets a block without its header.
    if (socket_send(socket, headerBytes.constData(), headerBytes.size(), kAfcTimeoutMs) < afc::headerBytes)
        fail(QStringLiteral("send AFC header (%1) error.").arg(header.operation));
    // An empty block sends nothing more, and the header alone is the whole request.
    if (length > 0 && socket_send(socket, block, length, kAfcTimeoutMs) != length)
        fail(QStringLiteral("send AFC content (%1) error.").arg(header.operation));
}

QByteArray mobiledevice_afc_recv_packet(int socket, AFCPacketHeader &header, quint32 *statusCode)
{
    char headerBytes[afc::headerBytes];
    // Fewer than 40 bytes cannot be framed, so this fails instead of parsing a partial header.
    if (socket_receive(socket, headerBytes, afc::headerBytes, kAfcTimeoutMs) < afc::headerBytes)
        fail(QStringLiteral("read AFC header failed."));
    header = AFCPacketHeader::fromBytes(headerBytes);

    // Checked against the cap before the buffer is made.
    const qint32 length = afc_reply_payload_length(header);
    QByteArray payload;
    // A zero length reads no more bytes, and the reply is judged on its header alone.
    if (length > 0) {
        payload = socket_receive_bytes(socket, length, kAfcTimeoutMs);
        if (payload.size() < length)
            fail(QStringLiteral("read AFC file block data failed."));
    }
    // The status is judged only after every announced byte has been read, so the socket is left at
    // a packet boundary even when this throws.
    return afc_reply_result(header, payload, statusCode);
}

quint64 mobiledevice_afc_file_open(int socket, const QString &path, qint32 mode)
{
    // The mode is widened through quint32, so a negative mode gets zero high bytes instead of sign
    // extension; mode 3 gives 03 00 00 00 00 00 00 00, then the path.
    const QByteArray block = afc_u64_bytes(quint32(mode)) + afc_path_bytes(path);
    return afc_open_handle(exchange(socket, afc::opFileOpen, block));
}

void mobiledevice_afc_file_close(int socket, quint64 handle)
{
    exchange(socket, afc::opFileClose, afc_u64_bytes(handle));
}

int mobiledevice_afc_file_read(int socket, quint64 handle, char *buffer, quint32 length)
{
    quint32 total = 0;
    while (total < length) {
        // Example: a length of 100000 asks for 65536 bytes, then 34464.
        const quint32 wanted = qMin(length - total, afc::maxReadRequestBytes);
        const QByteArray payload = exchange(socket, afc::opFileRead, afc_u64_bytes(handle) + afc_u64_bytes(wanted));
        // An empty payload ends the read with what was gathered so far, which can be fewer than
        // `length` bytes.
        if (payload.isEmpty())
            break;
        // A reply longer than asked fills what is left; the rest is dropped.
        const quint32 count = qMin(quint32(payload.size()), length - total);
        memcpy(buffer + total, payload.constData(), count);
        total += count;
    }
    return int(total);
}

int mobiledevice_afc_file_write(int socket, quint64 handle, const char *data, quint32 length)
{
    const QByteArray handleBytes = afc_u64_bytes(handle);
    quint32 total = 0;
    while (total < length) {
        // Example: 70000 bytes go out as 32768, 32768 and 4464.
        const quint32 chunk = qMin(length - total, afc::maxWriteChunkBytes);
        // The header announces the 8-byte handle as the parameter block and the chunk as data, so
        // the chunk is sent raw right after, outside mobiledevice_afc_send_packet.
        const AFCPacketHeader request = AFCPacketHeader::request(socket, afc::opFileWrite, 8, chunk);
        mobiledevice_afc_send_packet(socket, request, handleBytes.constData(), handleBytes.size());
        if (socket_send(socket, data + total, int(chunk), kAfcTimeoutMs) != int(chunk))
            fail(QStringLiteral("write AFC file error."));
        AFCPacketHeader reply;
        // Each chunk's reply is read before the next chunk is sent; a non-zero status throws here
        // and stops the write.
        mobiledevice_afc_recv_packet(socket, reply);
        // The count advances by the bytes sent; no byte count from the reply is checked.
        total += chunk;
    }
    return int(total);
}

quint32 mobiledevice_afc_file_lock(int socket, quint64 handle, qint32 operation)
{
    quint32 status = 0;
    // Passing &status turns a non-zero status into a return value instead of an exception, so a
    // refused lock can be told apart from a failure.
    exchange(socket, afc::opFileLock, afc_u64_bytes(handle) + afc_u64_bytes(quint32(operation)), &status);
    return status;
}

void mobiledevice_afc_remove_path(int socket, const QString &path)
{
    exchange(socket, afc::opRemovePath, afc_path_bytes(path));
}

void mobiledevice_afc_rename_path(int socket, const QString &from, const QString &to)
{
    // Both paths go in one block, source first, each ending in its own 0 byte.
    exchange(socket, afc::opRenamePath, afc_path_bytes(from) + afc_path_bytes(to));
}

void mobiledevice_afc_make_directory(int socket, const QString &path)
{
    exchange(socket, afc::opMakeDirectory, afc_path_bytes(path));
}

QStringList mobiledevice_afc_read_directory(int socket, const QString &path)
{
    return afc_parse_directory(exchange(socket, afc::opReadDirectory, afc_path_bytes(path)));
}

QMap<QString, QString> mobiledevice_afc_get_file_info(int socket, const QString &path)
{
    return afc_parse_file_info(exchange(socket, afc::opGetFileInfo, afc_path_bytes(path)));
}

void mobiledevice_house_arrest_vend_container(int socket, const QString &appId)
{
    CFType request = CFType::newDictionary();
    request.setValue(CFType::fromString(QStringLiteral("Command")), CFType::fromString(QStringLiteral("VendContainer")))
        .setValue(CFType::fromString(QStringLiteral("Identifier")), CFType::fromString(appId));
    // This is a property-list message, not an AFC packet; the socket carries AFC only after this
    // answer.
    mobiledevice_sendmsg(socket, request, false, kAfcTimeoutMs);
    const CFType reply = mobiledevice_recmsg(socket, request, kAfcTimeoutMs);
    // A present "Error" value fails whatever it holds, and the text names only the application.
    if (reply.valueForKey(QStringLiteral("Error")).ref())
        fail(QStringLiteral("can not find %1.").arg(appId));
}
