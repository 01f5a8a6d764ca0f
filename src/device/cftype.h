#pragma once

#include "cftypeholder.h"
#include "devicelinkapi.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>

// A handle on one CoreFoundation property-list value. Copies share one
// holder, which releases an owned value once, when the last copy goes.
// Values made here, copied from the device or parsed are owned; values read
// out of a container and the two boolean constants are borrowed and stay
// valid only while their container lives (`clone` makes an owned copy).
// Containers built here also keep the handles of their members. No operation
// throws: a wrong type, a null value or a missing library function gives the
// operation's default.
class CFType
{
public:
    using Holder = QSharedPointer<CFTypeHolder>;

    CFType();
    CFType(CFTypeRef ref, bool owned);
    virtual ~CFType();
    CFType(const CFType &) = default;
    CFType &operator=(const CFType &) = default;

    CFTypeRef ref() const;
    CFTypeID typeId() const;
    bool isNumber() const;
    bool isBoolean() const;
    bool isString() const;
    bool isData() const;
    bool isDate() const;
    bool isDictionary() const;
    bool isArray() const;

    int toInt(int def = 0) const;
    qint64 toLongLong(qint64 def = 0) const;
    double toDouble(double def = 0) const;
    bool toBool(bool def = false) const;
    qint64 stringLength() const;
    QString toString() const;
    qint64 dataLength() const;
    QByteArray toBytes() const;
    qint64 dictionaryCount() const;
    qint64 arrayCount() const;

    // Borrowed members; null for the wrong type, a missing key or an index
    // outside the array.
    CFType valueForKey(const QString &key) const;
    CFType valueForKey(const CFType &key) const;
    CFType at(int index) const;
    QList<CFType> keys() const;

    // Add a member and return this container; a null member throws
    // std::runtime_error (nothing happens on a value that is not an array).
    CFType &append(const CFType &element);
    CFType &setValue(const CFType &key, const CFType &value);

    // 100 for XML, 200 for binary; empty when the value cannot be written.
    QByteArray toPlistData(int format) const;
    // Any scalar as text; "" for containers and null.
    QString toText() const;
    // The date's calendar fields in a zone (null: GMT), as a local QDateTime;
    // invalid for anything else and for a zone that cannot be made.
    QDateTime toDateTime(CFTimeZoneRef zone = nullptr) const;
    QDateTime toDateTime(int secondsFromGMT) const;
    QDateTime toDateTime(const QString &zoneName) const;

    static CFType fromString(const QString &text);
    static CFType fromBytes(const QByteArray &bytes);
    static CFType fromBool(bool value);
    static CFType fromInt8(qint8 value);
    static CFType fromInt16(qint16 value);
    static CFType fromInt32(qint32 value);
    static CFType fromInt64(qint64 value);
    static CFType fromFloat(float value);
    static CFType fromDouble(double value);
    static CFType fromIndex(long value);
    static CFType fromDateTime(const QDateTime &dateTime);
    static CFType newDictionary();
    static CFType newArray();
    static CFType fromPlistData(const QByteArray &bytes);
    static CFType fromPlistFile(const QString &path);
    static CFType clone(const CFType &value);

private:
    bool isKind(const char *typeIdFunction) const;
    static CFType fromNumber(CFNumberType type, const void *value);

    Holder m_holder;
    // Keeps the members that setValue and append stored alive as long as
    // this container; keyed by the key's holder.
    QMap<Holder, Holder> m_dictionaryKeepAlive;
    QList<CFType> m_arrayKeepAlive;
};
