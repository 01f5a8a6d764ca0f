/*
 * Turns GUID text into either a compact form (the 16 bytes its 32 hex digits spell plus a case
 * flag) or an owned heap copy of the QString, and back again. The constructor picks the form;
 * copy, move, assignment and the destructor keep one owner for the held string through copyFrom
 * and release. toString and toUtf8 rebuild the text of the compact form from the bytes in the
 * recorded case. Equality and both hashes compare compact GUIDs by form and bytes and all others
 * by text.
 */
#include "msgguid.h"

#include "densemap.h"

#include <QHash>

#include <cstring>

namespace {

constexpr int textSize = 36;

// The hyphens of the 36-character 8-4-4-4-12 form: 8 digits, a hyphen at 8, digits 9 to 12, a
// hyphen at 13, and so on.
bool isHyphenAt(int i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// The value of a hexadecimal digit; -1 for any other character.
int digitValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

MsgGuid::MsgGuid(const QString &text) : m_bytes(), m_form(Null)
{
    if (text.isNull())
        return;
    if (text.isEmpty()) {
        m_form = Empty;
        return;
    }
    bool upper = false;
    bool lower = false;
    // The loop stops at the first character out of place, and that text is then held as a string.
    bool usual = text.size() == textSize;
    int nibble = 0;
    for (int i = 0; usual && i < textSize; ++i) {
        const ushort c = text.at(i).unicode();
        if (isHyphenAt(i)) {
            usual = c == '-';
            continue;
        }
        const int value = digitValue(c);
        usual = value >= 0;
        upper = upper || (c >= 'A' && c <= 'F');
        lower = lower || (c >= 'a' && c <= 'f');
        // An even nibble sets the byte's high half and an odd one ORs in the low half, so "A5"
        // gives byte 0xA5.
        if (usual)
            m_bytes[nibble / 2] = (nibble % 2) ? (m_bytes[nibble / 2] | value) : (value << 4);
        ++nibble;
    }
    // Text mixing both cases is held as a string, since one flag can restore only one case; digits
    // alone give Upper.
    if (usual && !(upper && lower)) {
        m_form = lower ? Lower : Upper;
        return;
    }
    setHeldString(new QString(text));
}

MsgGuid::MsgGuid(const MsgGuid &other) : m_bytes(), m_form(Null)
{
    copyFrom(other);
}

MsgGuid::MsgGuid(MsgGuid &&other) noexcept : m_form(other.m_form)
{
    // A held string changes owner: other keeps no pointer to it.
    std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
    // Without this the moved-from object's destructor would delete the string that now belongs
    // here.
    other.m_form = Null;
}

MsgGuid &MsgGuid::operator=(const MsgGuid &other)
{
    // The self-check matters: release() would delete the held string that copyFrom() then reads.
    if (this != &other) {
        release();
        copyFrom(other);
    }
    return *this;
}

MsgGuid &MsgGuid::operator=(MsgGuid &&other) noexcept
{
    if (this != &other) {
        release();
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        m_form = other.m_form;
        other.m_form = Null;
    }
    return *this;
}

MsgGuid::~MsgGuid()
{
    release();
}

QString MsgGuid::toString() const
{
    switch (m_form) {
    case Null:
        return QString();
    case Empty:
        // A non-null empty string, so Empty stays apart from Null when given back.
        return QString::fromLatin1("", 0);
    case Other:
        return *heldString();
    case Upper:
    case Lower:
        break;
    }
    return QString::fromLatin1(toUtf8());
}

QByteArray MsgGuid::toUtf8() const
{
    switch (m_form) {
    case Null:
        return QByteArray();
    case Empty:
        return QByteArray("", 0);
    case Other:
        return heldString()->toUtf8();
    case Upper:
    case Lower:
        break;
    }
    const char *digits = m_form == Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    QByteArray text(textSize, Qt::Uninitialized);
    char *out = text.data();
    int nibble = 0;
    for (int i = 0; i < textSize; ++i) {
        if (isHyphenAt(i)) {
            out[i] = '-';
            continue;
        }
        const unsigned char byte = m_bytes[nibble / 2];
        // High nibble first, the order the constructor packed them in.
        out[i] = digits[(nibble % 2) ? (byte & 0x0F) : (byte >> 4)];
        ++nibble;
    }
    return text;
}

bool MsgGuid::isEmpty() const
{
    return m_form == Null || m_form == Empty;
}

void MsgGuid::clear()
{
    release();
}

QString *MsgGuid::heldString() const
{
    QString *text;
    // memcpy, because m_bytes has an alignment of 1 and may not suit a pointer read.
    std::memcpy(&text, m_bytes, sizeof text);
    return text;
}

void MsgGuid::setHeldString(QString *text)
{
    static_assert(sizeof text <= sizeof m_bytes, "the pointer is kept in m_bytes");
    std::memcpy(m_bytes, &text, sizeof text);
    m_form = Other;
}

void MsgGuid::copyFrom(const MsgGuid &other)
{
    if (other.m_form == Other) {
        setHeldString(new QString(*other.heldString()));
        return;
    }
    std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
    m_form = other.m_form;
}

void MsgGuid::release()
{
    if (m_form == Other)
        delete heldString();
    // Every form ends as Null, so clear() leaves a null GUID.
    m_form = Null;
}

bool operator==(const MsgGuid &a, const MsgGuid &b)
{
    // Every text in the usual form is held compact, so two such GUIDs are
    // equal exactly when form and bytes are; a null text equals an empty one.
    if (a.m_form == MsgGuid::Other || b.m_form == MsgGuid::Other)
        return a.toString() == b.toString();
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() == b.isEmpty();
    return a.m_form == b.m_form && std::memcmp(a.m_bytes, b.m_bytes, sizeof a.m_bytes) == 0;
}

bool operator==(const MsgGuid &a, const QString &b)
{
    return a.toString() == b;
}

uint qHash(const MsgGuid &guid, uint seed)
{
    return qHash(guid.toString(), seed);
}

quint32 guidKeyHash(const MsgGuid &guid)
{
    // Texts of the usual form are held compact and no other text is, so
    // equal GUIDs have equal forms; a null text equals an empty one.
    switch (guid.m_form) {
    case MsgGuid::Null:
    case MsgGuid::Empty:
        // Null and Empty compare equal, so they must share one hash.
        return 0;
    case MsgGuid::Other:
        return qHash(*guid.heldString());
    case MsgGuid::Upper:
    case MsgGuid::Lower:
        break;
    }
    quint64 half[2];
    std::memcpy(half, guid.m_bytes, sizeof half);
    // The form is mixed in because equality requires equal forms as well as equal bytes.
    return mixedHash((half[0] ^ (half[1] * Q_UINT64_C(0x9E3779B97F4A7C15))) + guid.m_form);
}
