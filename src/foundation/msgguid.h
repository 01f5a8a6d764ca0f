#pragma once

#include <QString>

// A message's GUID text, given back exactly as it was set (the same
// characters, and null stays null). The usual form, 8-4-4-4-12 hexadecimal
// digits in one case, is held in the object's 17 bytes with no heap block;
// any other text is held as a shared copy of the QString.
class MsgGuid
{
public:
    MsgGuid() noexcept : m_bytes(), m_form(Null) {}
    MsgGuid(const QString &text); // implicit: `message->guid = text;`
    MsgGuid(const char *utf8) : MsgGuid(QString::fromUtf8(utf8)) {}
    MsgGuid(const MsgGuid &other);
    MsgGuid(MsgGuid &&other) noexcept;
    MsgGuid &operator=(const MsgGuid &other);
    MsgGuid &operator=(MsgGuid &&other) noexcept;
    ~MsgGuid();

    QString toString() const;
    // toString().toUtf8(), with no text made on the way for the usual form.
    QByteArray toUtf8() const;
    operator QString() const { return toString(); }
    bool isNull() const { return m_form == Null; }
    bool isEmpty() const;
    // True when the text is held in the object itself (no heap block).
    bool isCompact() const { return m_form != Other; }
    void clear();

    friend bool operator==(const MsgGuid &a, const MsgGuid &b);
    friend quint32 guidKeyHash(const MsgGuid &guid);

private:
    // Upper and Lower: m_bytes holds the 16 bytes the 32 digits spell, in
    // order; a GUID of digits only is Upper. Other: m_bytes starts with a
    // QString * owned by this object, never empty. Null and Empty use no
    // bytes.
    enum Form : unsigned char { Null, Empty, Upper, Lower, Other };

    QString *heldString() const;
    void setHeldString(QString *text);
    void copyFrom(const MsgGuid &other);
    void release();

    unsigned char m_bytes[16];
    Form m_form;
};

static_assert(sizeof(MsgGuid) == 17, "MsgGuid is packed next to other small members of _MsgMessage");
static_assert(alignof(MsgGuid) == 1, "MsgGuid is packed next to other small members of _MsgMessage");

// Equal as the texts compare as QString (so a null text equals an empty one).
bool operator==(const MsgGuid &a, const MsgGuid &b);
bool operator==(const MsgGuid &a, const QString &b);
inline bool operator==(const QString &a, const MsgGuid &b) { return b == a; }
inline bool operator!=(const MsgGuid &a, const MsgGuid &b) { return !(a == b); }
inline bool operator!=(const MsgGuid &a, const QString &b) { return !(a == b); }
inline bool operator!=(const QString &a, const MsgGuid &b) { return !(b == a); }

// The hash of the text, the same as qHash(guid.toString()), so a MsgGuid and
// a QString can stand for each other as keys.
uint qHash(const MsgGuid &guid, uint seed = 0);
// A hash that agrees with operator== and, unlike qHash, formats no text for
// a GUID of the usual form: for the keys of large maps.
quint32 guidKeyHash(const MsgGuid &guid);
