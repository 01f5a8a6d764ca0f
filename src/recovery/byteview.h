#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstring>

// A read-only window of bytes that knows where it ends: the one way the raw
// database reader touches file data. Positions count from the window's start.
// The small readers are always inlined: the carving calls them for every byte
// of every page.
// A number whose bytes do not all lie inside the window reads 0, a byte string
// is cut at the end, and nothing is ever read before the start or at the end.
class ByteView
{
public:
    ByteView() = default;
    ByteView(const uchar *data, qint64 size) : m_data(data), m_size(data && size > 0 ? size : 0) {}
    // The view does not own the bytes: the array must outlive it.
    explicit ByteView(const QByteArray &bytes)
        : ByteView(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size())
    {
    }

    qint64 size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    // True when [pos, pos + length) lies inside the window.
    Q_ALWAYS_INLINE bool contains(qint64 pos, qint64 length) const
    {
        return pos >= 0 && length >= 0 && pos <= m_size && length <= m_size - pos;
    }

    // The part [from, to) of this window, cut to it; empty when nothing is left.
    Q_ALWAYS_INLINE ByteView window(qint64 from, qint64 to) const
    {
        from = qBound<qint64>(0, from, m_size);
        to = qBound<qint64>(0, to, m_size);
        if (to <= from)
            return ByteView();
        return ByteView(m_data + from, to - from);
    }

    Q_ALWAYS_INLINE quint8 readByte(qint64 pos) const { return contains(pos, 1) ? m_data[pos] : 0; }
    Q_ALWAYS_INLINE quint16 readU16(qint64 pos) const { return quint16(readBigEndian(pos, 2)); }
    Q_ALWAYS_INLINE quint32 readU32(qint64 pos) const { return quint32(readBigEndian(pos, 4)); }
    quint64 readU64(qint64 pos) const { return readBigEndian(pos, 8); }

    // Copies min(length, size - pos) bytes to destination; returns the count.
    qint64 readBytes(char *destination, qint64 length, qint64 pos) const
    {
        const qint64 count = available(length, pos);
        if (count > 0)
            std::memcpy(destination, m_data + pos, size_t(count));
        return count;
    }

    QByteArray bytesAt(qint64 length, qint64 pos) const
    {
        const qint64 count = available(length, pos);
        if (count <= 0)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(m_data + pos), int(count));
    }

    // True when [pos, pos + length) lies inside and reads as stored text:
    // UTF-8 without zero bytes or control characters other than tab and line
    // ends. Where a carved text breaks that, part of it was written over.
    Q_ALWAYS_INLINE bool isWholeText(qint64 pos, qint64 length) const
    {
        if (!contains(pos, length))
            return false;
        const uchar *p = m_data + pos;
        for (qint64 i = 0; i < length;) {
            const quint8 c = p[i];
            if (c < 0x80) {
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    return false;
                ++i;
                continue;
            }
            // lead byte 110xxxxx, 1110xxxx or 11110xxx, then 1, 2 or 3 bytes 10xxxxxx
            const int more = c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : -1;
            if (more < 0 || i + more >= length)
                return false;
            for (int k = 1; k <= more; ++k) {
                if ((p[i + k] & 0xc0) != 0x80)
                    return false;
            }
            i += more + 1;
        }
        return true;
    }

    // The file format's variable-length integer at pos: up to eight bytes of 7
    // bits each while the high bit is set, then a ninth byte of all 8 bits.
    // Returns the bytes used, or 0 (value 0) when it does not end inside.
    Q_ALWAYS_INLINE int readVarint(qint64 pos, qint64 &value) const
    {
        value = 0;
        if (pos < 0 || pos >= m_size)
            return 0;
        const qint64 left = m_size - pos;
        const uchar *p = m_data + pos;
        quint64 v = 0;
        for (int i = 0; i < 8; ++i) {
            if (i >= left)
                return 0;
            v = (v << 7) | (p[i] & 0x7f);
            if (!(p[i] & 0x80)) {
                value = qint64(v);
                return i + 1;
            }
        }
        if (left < 9)
            return 0;
        v = (v << 8) | p[8];
        value = qint64(v);
        return 9;
    }

    // The bytes the varint of v needs.
    static int varintLength(quint64 v)
    {
        int length = 1;
        while (length < 9 && v >= (quint64(1) << (7 * length)))
            ++length;
        return length;
    }

    // The content bytes of a record value of this serial type: 0 for NULL,
    // the constants 0 and 1 and the reserved or impossible types.
    static qint64 serialContentSize(quint64 type)
    {
        static const int fixed[] = {0, 1, 2, 3, 4, 6, 8, 8};
        if (type <= 7)
            return fixed[type];
        if (type >= 12 && type < (quint64(1) << 63))
            return qint64((type - 12) / 2);
        return 0;
    }

private:
    qint64 available(qint64 length, qint64 pos) const
    {
        if (length <= 0 || pos < 0 || pos >= m_size)
            return 0;
        return qMin(length, qMin<qint64>(m_size - pos, INT_MAX));
    }

    Q_ALWAYS_INLINE quint64 readBigEndian(qint64 pos, int length) const
    {
        if (!contains(pos, length))
            return 0;
        quint64 v = 0;
        for (int i = 0; i < length; ++i)
            v = (v << 8) | m_data[pos + i];
        return v;
    }

    const uchar *m_data = nullptr;
    qint64 m_size = 0;
};
