/*
 * Builds attributedBody blobs for the tests: a fixed byte archive that holds the text once, behind
 * a length field. The two entry points differ only in that field: streamtypedBody writes the
 * text's real size in the width asked for, streamtypedBodyDeclaring any given length, with the
 * width picked from it.
 */
#include "streamtypedbody.h"

namespace {

// One length byte, then the name: "NSObject" gives the byte 8 and eight letters.
QByteArray className(const char *name)
{
    const QByteArray bytes(name);
    return char(bytes.size()) + bytes;
}

QByteArray lengthField(quint32 length, int lengthBytes)
{
    // Width 0 picks from the length: below 0x80 one plain byte; up to 0xFFFF a 0x81 marker and two
    // bytes, low first, so 300 gives 81 2C 01; beyond that 0x82 and four bytes.
    if (lengthBytes == 0)
        lengthBytes = length < 0x80 ? 1 : length <= 0xFFFF ? 2 : 4;
    if (lengthBytes == 1)
        return QByteArray(1, char(length));
    QByteArray field(1, char(lengthBytes == 2 ? 0x81 : 0x82));
    for (int i = 0; i < lengthBytes; ++i)
        field += char((length >> (8 * i)) & 0xFF);
    return field;
}

QByteArray archive(const QByteArray &utf8, quint32 declaredLength, int lengthBytes)
{
    QByteArray body = QByteArray::fromHex("040B") + "streamtyped" + QByteArray::fromHex("81E803840140848484");
    body += className("NSMutableAttributedString") + '\0';
    body += QByteArray::fromHex("8484") + className("NSAttributedString") + '\0';
    body += QByteArray::fromHex("8484") + className("NSObject") + QByteArray::fromHex("0085928484");
    body += QByteArray::fromHex("84") + className("NSMutableString") + QByteArray::fromHex("01");
    body += QByteArray::fromHex("8484") + className("NSString") + QByteArray::fromHex("01958401") + '+';
    body += lengthField(declaredLength, lengthBytes) + utf8;
    // One attribute run over the whole string, as a dictionary with one key.
    body += QByteArray::fromHex("86840269490101928484840C") + "NSDictionary" + QByteArray::fromHex("0095840169019284");
    body += QByteArray::fromHex("98981D") + "__kIMMessagePartAttributeName" + QByteArray::fromHex("8692848484");
    body += className("NSNumber") + QByteArray::fromHex("008484") + className("NSValue") + QByteArray::fromHex("009584012A849B9B00868686");
    return body;
}

} // namespace

QByteArray streamtypedBody(const QByteArray &utf8, int lengthBytes)
{
    return archive(utf8, quint32(utf8.size()), lengthBytes);
}

QByteArray streamtypedBodyDeclaring(const QByteArray &utf8, quint32 declaredLength)
{
    return archive(utf8, declaredLength, 0);
}
