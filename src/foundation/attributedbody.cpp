#include "attributedbody.h"

#include <QTextCodec>

namespace {

// offset 0, 16 bytes: 04 0B "streamtyped" 81 E8 03 (stream version 4, system
// version 1000). The class chain NSMutableAttributedString, NSAttributedString,
// NSObject follows, then the string's own class: NSMutableString or NSString.
const char streamHeader[] = "\x04\x0bstreamtyped\x81\xe8\x03";
constexpr int streamHeaderBytes = 16;
// The class name as the archive writes it, after its one-byte length.
const char stringClassName[] = "\x08NSString";
// Between the class name and the '+' that opens the string come a version and
// a few type bytes; a '+' further on belongs to something else.
constexpr int maxTypeBytes = 8;
// Closes an object in the archive; follows the string's bytes.
const char endOfObject[] = "\x86\x84";

// Reads the length that follows the '+': one byte below 0x80, or 0x81 and 2
// bytes little-endian, or 0x82 and 4 bytes little-endian. -1 when it does not
// fit in the blob.
qint64 readLength(const QByteArray &body, int &pos)
{
    if (pos >= body.size())
        return -1;
    const quint8 first = quint8(body.at(pos++));
    if (first < 0x80)
        return first;
    int bytes = 0;
    if (first == 0x81)
        bytes = 2;
    else if (first == 0x82)
        bytes = 4;
    else
        return -1;
    if (body.size() - pos < bytes)
        return -1;
    quint32 length = 0;
    for (int i = 0; i < bytes; ++i)
        length |= quint32(quint8(body.at(pos + i))) << (8 * i);
    pos += bytes;
    return length;
}

// The byte after the last complete UTF-8 sequence before the first end-of-
// object mark that starts at a character's boundary; -1 when the blob ends
// first or a byte cannot start a character. A mark byte never starts one, so
// the walk stops at the mark of the string's own object.
int stringEndAtMark(const QByteArray &body, int pos)
{
    while (pos < body.size()) {
        const quint8 lead = quint8(body.at(pos));
        if (lead == quint8(endOfObject[0]) && pos + 1 < body.size() && quint8(body.at(pos + 1)) == quint8(endOfObject[1]))
            return pos;
        int bytes = 0;
        if (lead < 0x80)
            bytes = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            bytes = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            bytes = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            bytes = 4;
        else
            return -1;
        // Each step moves forward by at least one byte, so the walk ends with the blob.
        pos += bytes;
    }
    return -1;
}

} // namespace

QString attributedBodyText(const QByteArray &body)
{
    if (!body.startsWith(QByteArray::fromRawData(streamHeader, streamHeaderBytes)))
        return QString();
    const int name = body.indexOf(stringClassName, streamHeaderBytes);
    if (name < 0)
        return QString();
    const int afterName = name + int(sizeof stringClassName) - 1;
    const int plus = body.indexOf('+', afterName);
    if (plus < 0 || plus - afterName > maxTypeBytes)
        return QString();
    int pos = plus + 1;
    qint64 length = readLength(body, pos);
    if (length < 0)
        return QString();
    // Some phones' blobs declare more than they hold (157 bytes for a string
    // of 17): then the string is what lies before the end of its object.
    if (length > body.size() - pos) {
        const int end = stringEndAtMark(body, pos);
        if (end < 0)
            return QString();
        length = end - pos;
    }

    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    const QString text = utf8->toUnicode(body.constData() + pos, int(length), &state);
    // A bad byte or a sequence cut off at the end means this is not the string.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return QString();
    return text;
}

QString messageBodyText(const QString &text, const QByteArray &attributedBody)
{
    if (!text.isEmpty() || attributedBody.isEmpty())
        return text;
    return attributedBodyText(attributedBody);
}
