/*
 * Wraps CoreFoundation property-list values behind CFType, resolving every library function by
 * name at call time through CF_FUNCTION, so each operation first checks that its functions and the
 * value's type are present and otherwise returns its default. Type tests compare CFGetTypeID with
 * the named type-id function. Readers copy scalars, strings and bytes out into Qt types, while
 * builders create owned values and mutable containers that use the standard retaining callback
 * tables. Property-list data is both written and parsed here, and clone combines the two.
 */
#include "cftype.h"

#include "cfresolve.h"
#include "frameworkloader.h"

#include <QDate>
#include <QFile>
#include <QTime>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// The addresses of the three callback tables, looked up once for the run.
struct CallBackTables
{
    const CFDictionaryKeyCallBacks *dictionaryKeys = nullptr;
    const CFDictionaryValueCallBacks *dictionaryValues = nullptr;
    const CFArrayCallBacks *array = nullptr;
};

const CallBackTables &callBackTables()
{
    static CallBackTables tables;
    static std::once_flag once;
    // Before the library is loaded nothing is looked up, so a later call
    // still finds the tables.
    if (mobiledevice_frameworks_loaded()) {
        // call_once is reached only after the frameworks load, so an early call leaves the tables
        // null and a later one fills them; a name that fails to resolve then stays null for the
        // rest of the run.
        std::call_once(once, [] {
            tables.dictionaryKeys = static_cast<const CFDictionaryKeyCallBacks *>(
                cf_lookup("kCFTypeDictionaryKeyCallBacks"));
            tables.dictionaryValues = static_cast<const CFDictionaryValueCallBacks *>(
                cf_lookup("kCFTypeDictionaryValueCallBacks"));
            tables.array = static_cast<const CFArrayCallBacks *>(cf_lookup("kCFTypeArrayCallBacks"));
        });
    }
    return tables;
}

// The value stored in an exported boolean constant; null when missing.
CFBooleanRef booleanConstant(bool value)
{
    // The exported symbol is a variable holding the CFBooleanRef, so its address is dereferenced
    // to get the constant itself.
    const auto *address = static_cast<const CFBooleanRef *>(cf_lookup(value ? "kCFBooleanTrue" : "kCFBooleanFalse"));
    return address ? *address : nullptr;
}

} // namespace

bool operator<(const CFType::Holder &a, const CFType::Holder &b)
{
    // Orders holders by the address they point to, which QMap needs to key m_dictionaryKeepAlive;
    // std::less gives a total order even for unrelated pointers.
    return std::less<CFTypeHolder *>()(a.data(), b.data());
}

CFType::CFType() = default;

// A holder is made even for a null ref, so ref() then gives null through the holder.
CFType::CFType(CFTypeRef ref, bool owned) : m_holder(new CFTypeHolder(ref, owned)) {}

CFType::~CFType() = default;

CFTypeRef CFType::ref() const
{
    return m_holder ? m_holder->ref : nullptr;
}

CFTypeID CFType::typeId() const
{
    // A null handle, or one whose CFGetTypeID cannot be resolved, reports the CFNull type id, and
    // 0 when even that is missing.
    if (ref()) {
        if (auto typeOf = CF_FUNCTION(CFGetTypeID))
            return typeOf(ref());
    }
    auto nullType = CF_FUNCTION(CFNullGetTypeID);
    return nullType ? nullType() : 0;
}

bool CFType::isKind(const char *typeIdFunction) const
{
    if (!ref())
        return false;
    auto typeOf = CF_FUNCTION(CFGetTypeID);
    // The type-id function is resolved by its name on each call; a null handle or either function
    // missing answers false.
    auto kind = reinterpret_cast<CFNullGetTypeIDFn *>(cf_lookup(typeIdFunction));
    return typeOf && kind && typeOf(ref()) == kind();
}

bool CFType::isNumber() const
{
    return isKind("CFNumberGetTypeID");
}
bool CFType::isBoolean() const
{
    return isKind("CFBooleanGetTypeID");
}
bool CFType::isString() const
{
    return isKind("CFStringGetTypeID");
}
bool CFType::isData() const
{
    return isKind("CFDataGetTypeID");
}
bool CFType::isDate() const
{
    return isKind("CFDateGetTypeID");
}
bool CFType::isDictionary() const
{
    return isKind("CFDictionaryGetTypeID");
}
bool CFType::isArray() const
{
    return isKind("CFArrayGetTypeID");
}

int CFType::toInt(int def) const
{
    auto get = CF_FUNCTION(CFNumberGetValue);
    qint32 value = 0;
    if (!isNumber() || !get || !get(static_cast<CFNumberRef>(ref()), kCFNumberSInt32Type, &value))
        return def;
    return value;
}

qint64 CFType::toLongLong(qint64 def) const
{
    auto get = CF_FUNCTION(CFNumberGetValue);
    qint64 value = 0;
    if (!isNumber() || !get || !get(static_cast<CFNumberRef>(ref()), kCFNumberSInt64Type, &value))
        return def;
    return value;
}

double CFType::toDouble(double def) const
{
    auto get = CF_FUNCTION(CFNumberGetValue);
    double value = 0;
    if (!isNumber() || !get || !get(static_cast<CFNumberRef>(ref()), kCFNumberFloat64Type, &value))
        return def;
    return value;
}

bool CFType::toBool(bool def) const
{
    if (!isBoolean())
        return def;
    // Booleans are singletons, so identity with each exported constant decides; a boolean matching
    // neither, or missing constants, gives def.
    const CFBooleanRef trueValue = booleanConstant(true);
    if (trueValue && ref() == trueValue)
        return true;
    const CFBooleanRef falseValue = booleanConstant(false);
    if (falseValue && ref() == falseValue)
        return false;
    return def;
}

qint64 CFType::stringLength() const
{
    auto length = CF_FUNCTION(CFStringGetLength);
    return isString() && length ? length(static_cast<CFStringRef>(ref())) : 0;
}

QString CFType::toString() const
{
    auto getBytes = CF_FUNCTION(CFStringGetBytes);
    if (!isString() || !getBytes)
        return QString();
    const auto string = static_cast<CFStringRef>(ref());
    const CFRange whole = {0, static_cast<CFIndex>(stringLength())};
    CFIndex needed = 0;
    // The first pass has no buffer and only measures: needed gets the UTF-8 byte count, e.g. 5 for
    // "café", whose length is 4. A result of 0 means nothing was converted, which also covers the
    // empty string.
    if (getBytes(string, whole, kCFStringEncodingUTF8, '?', false, nullptr, 0, &needed) == 0)
        return QString();
    // The second pass fills a buffer of the measured size; '?' stands in for any character that
    // cannot be encoded, and only the bytes used are decoded.
    QByteArray bytes(static_cast<int>(needed), Qt::Uninitialized);
    CFIndex used = 0;
    if (getBytes(string, whole, kCFStringEncodingUTF8, '?', false, reinterpret_cast<UInt8 *>(bytes.data()),
                 needed, &used)
        == 0)
        return QString();
    return QString::fromUtf8(bytes.constData(), static_cast<int>(used));
}

qint64 CFType::dataLength() const
{
    auto length = CF_FUNCTION(CFDataGetLength);
    return isData() && length ? length(static_cast<CFDataRef>(ref())) : 0;
}

QByteArray CFType::toBytes() const
{
    auto getBytes = CF_FUNCTION(CFDataGetBytes);
    const qint64 length = dataLength();
    // A value that is not data has length 0, so this check also stands for the type test.
    if (!getBytes || length <= 0)
        return QByteArray();
    QByteArray bytes(static_cast<int>(length), Qt::Uninitialized);
    getBytes(static_cast<CFDataRef>(ref()), {0, static_cast<CFIndex>(length)}, reinterpret_cast<UInt8 *>(bytes.data()));
    return bytes;
}

qint64 CFType::dictionaryCount() const
{
    auto count = CF_FUNCTION(CFDictionaryGetCount);
    return isDictionary() && count ? count(static_cast<CFDictionaryRef>(ref())) : 0;
}

qint64 CFType::arrayCount() const
{
    auto count = CF_FUNCTION(CFArrayGetCount);
    return isArray() && count ? count(static_cast<CFArrayRef>(ref())) : 0;
}

CFType CFType::valueForKey(const QString &key) const
{
    // The type test comes first so that no key string is created for a value that is not a
    // dictionary.
    if (!isDictionary())
        return CFType();
    return valueForKey(fromString(key));
}

CFType CFType::valueForKey(const CFType &key) const
{
    auto get = CF_FUNCTION(CFDictionaryGetValue);
    if (!isDictionary() || !key.ref() || !get)
        return CFType();
    const void *value = get(static_cast<CFDictionaryRef>(ref()), key.ref());
    return value ? CFType(value, false) : CFType();
}

CFType CFType::at(int index) const
{
    auto get = CF_FUNCTION(CFArrayGetValueAtIndex);
    // Bounds are checked against the current count, so -1 or arrayCount() gives a null value
    // without a library call.
    if (!isArray() || !get || index < 0 || index >= arrayCount())
        return CFType();
    const void *value = get(static_cast<CFArrayRef>(ref()), index);
    return value ? CFType(value, false) : CFType();
}

QList<CFType> CFType::keys() const
{
    auto getKeys = CF_FUNCTION(CFDictionaryGetKeysAndValues);
    const qint64 count = dictionaryCount();
    QList<CFType> result;
    if (!getKeys || count <= 0)
        return result;
    // Only keys are fetched, as the values buffer is null; each key is wrapped as borrowed and
    // stays valid while the dictionary lives.
    std::vector<const void *> keys(static_cast<size_t>(count), nullptr);
    getKeys(static_cast<CFDictionaryRef>(ref()), keys.data(), nullptr);
    for (const void *key : keys)
        result.append(CFType(key, false));
    return result;
}

CFType &CFType::append(const CFType &element)
{
    auto appendValue = CF_FUNCTION(CFArrayAppendValue);
    // Leaving a member out would move every later one to the wrong position
    // of a message, so a null member stops the message being built.
    if (isArray() && !element.ref())
        throw std::runtime_error("CFType::append, the member to append is null.");
    // A value that is not an array, including a null one, is returned unchanged, as is an array
    // when CFArrayAppendValue is missing.
    if (!isArray() || !appendValue)
        return *this;
    // Storing the handle ties the member to this CFType, so an owned member made just for the call
    // is not released while this container lives.
    m_arrayKeepAlive.append(element);
    appendValue(static_cast<CFMutableArrayRef>(const_cast<void *>(ref())), element.ref());
    return *this;
}

CFType &CFType::setValue(const CFType &key, const CFType &value)
{
    auto set = CF_FUNCTION(CFDictionarySetValue);
    // A null key or value is dropped silently, unlike append, which throws.
    if (!isDictionary() || !key.ref() || !value.ref() || !set)
        return *this;
    // Keyed by the key's holder, so setting again through the same key handle replaces the kept
    // value, while an equal key in another handle adds a second entry.
    m_dictionaryKeepAlive.insert(key.m_holder, value.m_holder);
    set(static_cast<CFMutableDictionaryRef>(const_cast<void *>(ref())), key.ref(), value.ref());
    return *this;
}

QByteArray CFType::toPlistData(int format) const
{
    if (!ref())
        return QByteArray();
    auto create = CF_FUNCTION(CFPropertyListCreateData);
    if (!create)
        return QByteArray();
    CFErrorRef error = nullptr;
    // Format 100 or 200 is passed straight through with option 0; a failed write gives a null
    // data, whose toBytes is empty.
    const CFType data(create(nullptr, ref(), format, 0, &error), true);
    const CFType errorHolder(error, true); // a created error is the caller's to release
    return data.toBytes();
}

QString CFType::toText() const
{
    if (isString())
        return toString();
    if (isNumber()) {
        auto type = CF_FUNCTION(CFNumberGetType);
        // A missing CFNumberGetType counts as type 0, which falls to the 32-bit default.
        switch (type ? type(static_cast<CFNumberRef>(ref())) : 0) {
        case kCFNumberSInt64Type:
        case kCFNumberLongLongType:
            // 64-bit integers print in full, e.g. 5000000000; floating types print with six
            // significant digits, so 3.14159265 becomes "3.14159".
            return QString::number(toLongLong(0));
        case kCFNumberFloat32Type:
        case kCFNumberFloat64Type:
        case kCFNumberFloatType:
        case kCFNumberDoubleType:
            return QString::number(toDouble(0), 'g', 6);
        default:
            return QString::number(toInt(0));
        }
    }
    if (isBoolean())
        return toBool(false) ? QStringLiteral("1") : QStringLiteral("0");
    if (isDate())
        return toDateTime().toString(Qt::TextDate);
    if (isData())
        return QString::fromUtf8(toBytes());
    return QString();
}

QDateTime CFType::toDateTime(CFTimeZoneRef zone) const
{
    auto absolute = CF_FUNCTION(CFDateGetAbsoluteTime);
    auto gregorian = CF_FUNCTION(CFAbsoluteTimeGetGregorianDate);
    if (!isDate() || !absolute || !gregorian)
        return QDateTime();
    const CFGregorianDate g = gregorian(absolute(static_cast<CFDateRef>(ref())), zone);
    // Fractional seconds are cut off, so 10:15:30.9 in the zone gives 10:15:30.
    return QDateTime(QDate(g.year, g.month, g.day), QTime(g.hour, g.minute, static_cast<int>(g.second)),
                     Qt::LocalTime);
}

QDateTime CFType::toDateTime(int secondsFromGMT) const
{
    auto create = CF_FUNCTION(CFTimeZoneCreateWithTimeIntervalFromGMT);
    if (!isDate() || !create)
        return QDateTime();
    // An offset of 3600 makes a zone one hour east of GMT; the zone is owned here and released
    // when this call ends.
    const CFType zone(create(nullptr, secondsFromGMT), true);
    return zone.ref() ? toDateTime(static_cast<CFTimeZoneRef>(zone.ref())) : QDateTime();
}

QDateTime CFType::toDateTime(const QString &zoneName) const
{
    if (zoneName.isEmpty())
        return toDateTime(static_cast<CFTimeZoneRef>(nullptr));
    auto create = CF_FUNCTION(CFTimeZoneCreateWithName);
    const CFType name = fromString(zoneName);
    if (!isDate() || !create || !name.ref())
        return QDateTime();
    // The final true lets the name also be an abbreviation of a zone.
    const CFType zone(create(nullptr, static_cast<CFStringRef>(name.ref()), true), true);
    return zone.ref() ? toDateTime(static_cast<CFTimeZoneRef>(zone.ref())) : QDateTime();
}

CFType CFType::fromString(const QString &text)
{
    auto create = CF_FUNCTION(CFStringCreateWithBytes);
    if (!create)
        return CFType();
    const QByteArray utf8 = text.toUtf8();
    // The text goes in as UTF-8 bytes, not as an external representation; a failed create still
    // gives a handle, whose ref() is null.
    return CFType(create(nullptr, reinterpret_cast<const UInt8 *>(utf8.constData()), utf8.size(),
                         kCFStringEncodingUTF8, false),
                  true);
}

CFType CFType::fromBytes(const QByteArray &bytes)
{
    auto create = CF_FUNCTION(CFDataCreate);
    if (!create)
        return CFType();
    return CFType(create(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size()), true);
}

CFType CFType::fromBool(bool value)
{
    const CFBooleanRef constant = booleanConstant(value);
    return constant ? CFType(constant, false) : CFType();
}

CFType CFType::fromNumber(CFNumberType type, const void *value)
{
    auto create = CF_FUNCTION(CFNumberCreate);
    return create ? CFType(create(nullptr, type, value), true) : CFType();
}

CFType CFType::fromInt8(qint8 value)
{
    return fromNumber(kCFNumberSInt8Type, &value);
}
CFType CFType::fromInt16(qint16 value)
{
    return fromNumber(kCFNumberSInt16Type, &value);
}
CFType CFType::fromInt32(qint32 value)
{
    return fromNumber(kCFNumberSInt32Type, &value);
}
CFType CFType::fromInt64(qint64 value)
{
    return fromNumber(kCFNumberSInt64Type, &value);
}
CFType CFType::fromFloat(float value)
{
    return fromNumber(kCFNumberFloat32Type, &value);
}
CFType CFType::fromDouble(double value)
{
    return fromNumber(kCFNumberFloat64Type, &value);
}
CFType CFType::fromIndex(long value)
{
    // Widened to CFIndex first so that the pointed-to value has the width kCFNumberCFIndexType
    // reads.
    CFIndex index = value;
    return fromNumber(kCFNumberCFIndexType, &index);
}

CFType CFType::fromDateTime(const QDateTime &dateTime)
{
    auto absolute = CF_FUNCTION(CFGregorianDateGetAbsoluteTime);
    auto create = CF_FUNCTION(CFDateCreate);
    if (!dateTime.isValid() || !absolute || !create)
        return CFType();
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    // The fields are taken as they stand and read as GMT below, whatever zone the QDateTime
    // carries; milliseconds become the fraction, so 12:00:05.250 gives second 5.25.
    CFGregorianDate g;
    g.year = date.year();
    g.month = static_cast<int8_t>(date.month());
    g.day = static_cast<int8_t>(date.day());
    g.hour = static_cast<int8_t>(time.hour());
    g.minute = static_cast<int8_t>(time.minute());
    g.second = time.second() + time.msec() / 1000.0;
    return CFType(create(nullptr, absolute(g, nullptr)), true);
}

CFType CFType::newDictionary()
{
    auto create = CF_FUNCTION(CFDictionaryCreateMutable);
    const CallBackTables &tables = callBackTables();
    if (!create || !tables.dictionaryKeys || !tables.dictionaryValues)
        return CFType();
    // Capacity 0 sets no fixed limit; the type callback tables make the dictionary retain its keys
    // and values and release them with it, as newArray's array does its members.
    return CFType(create(nullptr, 0, tables.dictionaryKeys, tables.dictionaryValues), true);
}

CFType CFType::newArray()
{
    auto create = CF_FUNCTION(CFArrayCreateMutable);
    const CallBackTables &tables = callBackTables();
    if (!create || !tables.array)
        return CFType();
    return CFType(create(nullptr, 0, tables.array), true);
}

CFType CFType::fromPlistData(const QByteArray &bytes)
{
    auto parse = CF_FUNCTION(CFPropertyListCreateWithData);
    const CFType data = fromBytes(bytes);
    if (!parse || !data.ref())
        return CFType();
    // Parsing makes immutable containers and discards the detected format; a parse failure gives a
    // null value, and an error, if one is made, is released.
    CFPropertyListFormat format = 0;
    CFErrorRef error = nullptr;
    const CFType value(parse(nullptr, static_cast<CFDataRef>(data.ref()), kCFPropertyListImmutable, &format, &error),
                       true);
    const CFType errorHolder(error, true); // a created error is the caller's to release
    return value;
}

CFType CFType::fromPlistFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CFType();
    return fromPlistData(file.readAll());
}

CFType CFType::clone(const CFType &value)
{
    // Deep copy by writing XML and parsing it back, so the result is owned and outlives the
    // source's container; a value that cannot be written gives null.
    return fromPlistData(value.toPlistData(kCFPropertyListXMLFormat));
}
