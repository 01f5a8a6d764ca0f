/*
 * Frames AFC messages as a header of 8 magic bytes and four little-endian u64 fields at offsets 8,
 * 16, 24 and 32, followed by parameters and data. It also builds parameter bytes and reads reply
 * payloads. request fills in the lengths, and toBytes and fromBytes convert at those fixed
 * offsets. The afc_reply_* functions check a reply's length and operation before callers parse an
 * open handle, a directory list or key and value file information from its payload.
 */
#include "afcpacket.h"

#include "mobiledevice.h"

#include <QtEndian>

#include <cstring>
#include <stdexcept>

namespace {

const char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// The first 8 bytes of a payload as a u64; bytes the payload lacks count as 0.
quint64 firstU64(const QByteArray &payload)
{
    uchar bytes[8] = {};
    // Only what the payload holds is copied and the rest stays zero, so the payload bytes 01 02
    // read as 0x0201.
    std::memcpy(bytes, payload.constData(), size_t(qMin(payload.size(), 8)));
    return qFromLittleEndian<quint64>(bytes);
}

} // namespace

AFCPacketHeader::AFCPacketHeader()
{
    std::memcpy(magic, kMagic, sizeof magic);
}

AFCPacketHeader AFCPacketHeader::request(int socket, quint64 operation, quint64 parameterBytes, quint64 dataBytes)
{
    AFCPacketHeader header;
    // For example, 8 parameter bytes and 100 data bytes give this_length = headerBytes + 8 and
    // entire_length = headerBytes + 108.
    header.this_length = afc::headerBytes + parameterBytes;
    header.entire_length = header.this_length + dataBytes;
    header.packet_num = afc_packet_number(socket);
    header.operation = operation;
    return header;
}

QByteArray AFCPacketHeader::toBytes() const
{
    QByteArray bytes(afc::headerBytes, '\0');
    uchar *out = reinterpret_cast<uchar *>(bytes.data());
    std::memcpy(out, magic, sizeof magic);
    qToLittleEndian<quint64>(entire_length, out + 8);
    qToLittleEndian<quint64>(this_length, out + 16);
    qToLittleEndian<quint64>(packet_num, out + 24);
    qToLittleEndian<quint64>(operation, out + 32);
    return bytes;
}

AFCPacketHeader AFCPacketHeader::fromBytes(const char *bytes)
{
    const uchar *in = reinterpret_cast<const uchar *>(bytes);
    AFCPacketHeader header;
    std::memcpy(header.magic, in, sizeof header.magic);
    header.entire_length = qFromLittleEndian<quint64>(in + 8);
    header.this_length = qFromLittleEndian<quint64>(in + 16);
    header.packet_num = qFromLittleEndian<quint64>(in + 24);
    header.operation = qFromLittleEndian<quint64>(in + 32);
    return header;
}

quint64 afc_packet_number(int socket)
{
    // Socket 0 maps to 0xFFFFFFFF; any other socket is sign-extended, so -1 becomes
    // 0xFFFFFFFFFFFFFFFF.
    if (socket == 0)
        return 0xFFFFFFFFu;
    return quint64(qint64(qint32(socket)));
}

QByteArray afc_u64_bytes(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint64>(value, reinterpret_cast<uchar *>(bytes.data()));
    return bytes;
}

QByteArray afc_path_bytes(const QString &path)
{
    QByteArray bytes = path.toUtf8();
    bytes.append('\0');
    return bytes;
}

qint32 afc_reply_payload_length(const AFCPacketHeader &header)
{
    // Worked in 32 bits: an entire length of headerBytes + 100 gives 100, while one shorter than
    // the header wraps to a negative value and yields 0.
    const qint32 length = qint32(quint32(header.entire_length) - quint32(afc::headerBytes));
    if (length > 0 && quint32(length) > kMaxPeerMessageBytes)
        fail(QStringLiteral("read AFC file block data failed."));
    return length > 0 ? length : 0;
}

QByteArray afc_reply_result(const AFCPacketHeader &header, const QByteArray &payload, quint32 *statusCode)
{
    // Data, open-result and tell replies pass their payload through without checks.
    switch (header.operation) {
    case afc::opData:
    case afc::opFileOpenResult:
    case afc::opFileTell:
        return payload;
    case afc::opStatus: {
        // A status without its 8-byte code has nothing to report.
        if (payload.size() < 8)
            fail(QStringLiteral("read AFC file block data failed."));
        const quint64 code = firstU64(payload);
        // When a caller asks for the code, it gets the low 32 bits and decides for itself;
        // otherwise any non-zero code throws.
        if (statusCode)
            *statusCode = quint32(code);
        else if (code != 0)
            fail(QStringLiteral("read AFC failed, received AFC_OP_STATUS, param1=%1.").arg(code));
        return payload;
    }
    default:
        fail(QStringLiteral("read AFC failed, Unknown operation code received %1, param1=%2.")
                 .arg(QString::number(header.operation), QString::number(firstU64(payload))));
    }
}

quint64 afc_open_handle(const QByteArray &payload)
{
    // A payload shorter than 8 bytes gives handle 0, which AFCClient::open treats as failure.
    return payload.size() >= 8 ? firstU64(payload) : 0;
}

QStringList afc_parse_directory(const QByteArray &payload)
{
    QStringList names;
    int start = 0;
    // Splits on NUL bytes: bytes after the last NUL are dropped and two NULs in a row give an
    // empty name, so "a\0\0" yields "a" and "".
    for (int end = payload.indexOf('\0'); end >= 0; end = payload.indexOf('\0', start)) {
        names.append(QString::fromUtf8(payload.constData() + start, end - start));
        start = end + 1;
    }
    return names;
}

QMap<QString, QString> afc_parse_file_info(const QByteArray &payload)
{
    QMap<QString, QString> info;
    QString pendingKey;
    // Texts alternate as key and value; a final key with no value after it is dropped.
    for (const QString &text : afc_parse_directory(payload)) {
        if (pendingKey.isEmpty()) {
            pendingKey = text;
        } else {
            info.insert(pendingKey, text);
            pendingKey.clear();
        }
    }
    return info;
}

QString afc_join_path(const QString &folder, const QString &name)
{
    QString base = folder;
    // Only one trailing slash is removed, so "/var/" with "x" gives "/var/x" and "/" gives "/x".
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + name;
}
