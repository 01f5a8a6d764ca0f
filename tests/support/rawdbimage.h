#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A database file built byte by byte, for tests of the raw file reader:
// page 1 starts with the database header (magic text and page size), every
// other byte is 0 until set. Page numbers count from 1, offsets from the
// page start. Header-only so that any test or fuzz helper can use it.
class RawDbImage
{
public:
    RawDbImage(int pageSize, int pageCount) : m_pageSize(pageSize), m_bytes(pageSize * pageCount, '\0')
    {
        m_bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        setU16(1, 16, pageSize == 65536 ? 1 : pageSize);
    }

    int pageSize() const { return m_pageSize; }
    qint64 offset(int page, int offset) const { return qint64(page - 1) * m_pageSize + offset; }
    QByteArray &bytes() { return m_bytes; }

    void setU8(int page, int at, int value) { m_bytes[int(offset(page, at))] = char(value); }
    void setU16(int page, int at, int value)
    {
        setU8(page, at, value >> 8);
        setU8(page, at + 1, value);
    }
    void setU32(int page, int at, quint32 value)
    {
        for (int i = 0; i < 4; ++i)
            setU8(page, at + i, int(value >> (24 - 8 * i)));
    }
    void setBytes(int page, int at, const QByteArray &data) { m_bytes.replace(int(offset(page, at)), data.size(), data); }

    // A b-tree page header at `header` (100 on page 1, else 0).
    void setBtreeHeader(int page, int type, int firstFreeblock, int cellCount, int contentStart, quint32 rightChild = 0)
    {
        const int h = page == 1 ? 100 : 0;
        setU8(page, h, type);
        setU16(page, h + 1, firstFreeblock);
        setU16(page, h + 3, cellCount);
        setU16(page, h + 5, contentStart);
        if (type == 2 || type == 5)
            setU32(page, h + 8, rightChild);
    }
    void setCellPointer(int page, int index, int cellOffset)
    {
        const int h = page == 1 ? 100 : 0;
        const int type = quint8(m_bytes.at(int(offset(page, h))));
        setU16(page, h + ((type == 2 || type == 5) ? 12 : 8) + 2 * index, cellOffset);
    }

    static QByteArray varint(quint64 v)
    {
        if (v >> 56) {
            QByteArray out(9, '\0');
            out[8] = char(v);
            v >>= 8;
            for (int i = 7; i >= 0; --i, v >>= 7)
                out[i] = char((v & 0x7f) | 0x80);
            return out;
        }
        QByteArray out;
        out.prepend(char(v & 0x7f));
        for (v >>= 7; v; v >>= 7)
            out.prepend(char((v & 0x7f) | 0x80));
        return out;
    }

    bool save(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(m_bytes) == m_bytes.size();
    }

private:
    int m_pageSize;
    QByteArray m_bytes;
};
