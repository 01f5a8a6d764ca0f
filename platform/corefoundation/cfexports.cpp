// The exported functions and variables of the stand-in CoreFoundation
// library, over the object model of cfobject.h.

#include "cfobject.h"
#include "cfplist.h"

#include <cmath>
#include <cstring>
#include <limits>


using namespace cf;

namespace {

BooleanObject trueObject(true);
BooleanObject falseObject(false);
NullObject nullObject;

// Adapters that plug the shared retain, release, equal and hash into callback tables, so
// containers built with the kCFType tables below own their members and compare them by value.
const void *retainMember(CFAllocatorRef, const void *value)
{
    return retain(value, "container retain");
}

void releaseMember(CFAllocatorRef, const void *value)
{
    release(value, "container release");
}

Boolean equalMembers(const void *a, const void *b)
{
    return equal(a, b);
}

CFHashCode hashMember(const void *value)
{
    return hash(value);
}

} // namespace

const BooleanObject *cf::booleanConstant(bool value)
{
    return value ? &trueObject : &falseObject;
}

const NullObject *cf::nullConstant()
{
    return &nullObject;
}

extern "C" {

const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&trueObject);
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(&falseObject);
const CFNullRef kCFNull = reinterpret_cast<CFNullRef>(&nullObject);
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {retainMember, releaseMember, equalMembers, hashMember};
// Values and array items carry no hash callback: only dictionary keys are looked up by hash.
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {retainMember, releaseMember, equalMembers,
                                                                    nullptr};
const CFArrayCallBacks kCFTypeArrayCallBacks = {retainMember, releaseMember, equalMembers, nullptr};

// ---- Every type ------------------------------------------------------------

void CFRelease(CFTypeRef value)
{
    release(value, "CFRelease");
}

CFTypeRef CFRetain(CFTypeRef value)
{
    return retain(value, "CFRetain");
}

CFTypeID CFGetTypeID(CFTypeRef value)
{
    // checked aborts on a null pointer or one that is not a live object, so the type is read only
    // from a validated header.
    return checked(value, "CFGetTypeID")->type;
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    return equal(a, b);
}

CFHashCode CFHash(CFTypeRef value)
{
    return hash(value);
}

CFTypeID CFNullGetTypeID(void)
{
    return NullType;
}
CFTypeID CFNumberGetTypeID(void)
{
    return NumberType;
}
CFTypeID CFBooleanGetTypeID(void)
{
    return BooleanType;
}
CFTypeID CFStringGetTypeID(void)
{
    return StringType;
}
CFTypeID CFDataGetTypeID(void)
{
    return DataType;
}
CFTypeID CFDateGetTypeID(void)
{
    return DateType;
}
CFTypeID CFDictionaryGetTypeID(void)
{
    return DictionaryType;
}
CFTypeID CFArrayGetTypeID(void)
{
    return ArrayType;
}

// Reports the size of the live-object registry, so a test can see whether every created object was
// released.
long CFStandInLiveObjectCount(void)
{
    return liveObjects();
}

// ---- Booleans and numbers --------------------------------------------------

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    // checkedAs aborts when the object is not a boolean, rather than returning a default.
    return checkedAs<BooleanObject>(boolean, BooleanType, "CFBooleanGetValue")->value;
}

} // extern "C"

namespace {

// Bytes of each number type, and whether it is a real.
bool describeType(CFNumberType type, int &bytes, bool &isReal)
{
    switch (type) {
    case kCFNumberSInt8Type: case kCFNumberCharType: bytes = 1, isReal = false; return true;
    case kCFNumberSInt16Type: case kCFNumberShortType: bytes = 2, isReal = false; return true;
    case kCFNumberSInt32Type: case kCFNumberIntType: bytes = 4, isReal = false; return true;
    case kCFNumberSInt64Type: case kCFNumberLongType: case kCFNumberLongLongType: case kCFNumberCFIndexType:
        bytes = 8, isReal = false; return true;
    case kCFNumberFloat32Type: case kCFNumberFloatType: bytes = 4, isReal = true; return true;
    case kCFNumberFloat64Type: case kCFNumberDoubleType: bytes = 8, isReal = true; return true;
    default: return false;
    }
}

template <typename T>
bool storeInteger(const NumberObject *n, void *out)
{
    const int64_t lo = std::numeric_limits<T>::min();
    const int64_t hi = std::numeric_limits<T>::max();
    int64_t v;
    bool exact;
    if (!n->isReal) {
        v = n->integer;
        exact = true;
    } else if (std::isnan(n->real)) {
        v = 0;
        exact = false;
    } else {
        // Clamp before converting: a real past the range of int64 has no
        // defined conversion.
        const double t = std::trunc(n->real);
        // 9223372036854775808.0 is 2^63; the largest int64 has no exact double, so anything at or
        // above 2^63 clamps to the maximum.
        if (t <= -9223372036854775808.0)
            v = std::numeric_limits<int64_t>::min();
        else if (t >= 9223372036854775808.0)
            v = std::numeric_limits<int64_t>::max();
        else
            v = static_cast<int64_t>(t);
        // A real with a fraction is never exact. The second test turns false for reals beyond
        // ±2^63 that were clamped.
        exact = t == n->real && static_cast<double>(v) == t;
    }
    // The int64 value may still be too wide for a narrower T such as int8_t.
    if (v < lo || v > hi)
        exact = false;
    // Casting through uint64_t keeps the low sizeof(T) bytes of v; the caller's buffer gets them
    // even when the result is reported as inexact.
    const T stored = static_cast<T>(static_cast<uint64_t>(v));
    std::memcpy(out, &stored, sizeof stored);
    return exact;
}

// True when d converts back to exactly v; the bounds keep the cast back to int64 defined. For
// example, 2^53 + 1 becomes 2^53 as a double and fails.
bool integerFitsDouble(int64_t v, double d)
{
    return d < 9223372036854775808.0 && d >= -9223372036854775808.0 && static_cast<int64_t>(d) == v;
}

} // namespace

extern "C" {

// Integers are widened to int64 and reals stored as double, keeping the requested type for
// CFNumberGetType. The input is read with memcpy at the type's width, so it need not be aligned. A
// null value or unknown type gives null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void *value)
{
    int bytes;
    bool isReal;
    if (!value || !describeType(type, bytes, isReal))
        return nullptr;
    auto *n = new NumberObject;
    n->numberType = type;
    n->isReal = isReal;
    if (isReal) {
        if (bytes == 4) {
            float f;
            std::memcpy(&f, value, sizeof f);
            n->real = f;
        } else {
            std::memcpy(&n->real, value, sizeof n->real);
        }
    } else {
        switch (bytes) {
        case 1: { int8_t v; std::memcpy(&v, value, 1); n->integer = v; break; }
        case 2: { int16_t v; std::memcpy(&v, value, 2); n->integer = v; break; }
        case 4: { int32_t v; std::memcpy(&v, value, 4); n->integer = v; break; }
        default: std::memcpy(&n->integer, value, 8); break;
        }
    }
    return reinterpret_cast<CFNumberRef>(adopt(n));
}

CFNumberType CFNumberGetType(CFNumberRef number)
{
    return checkedAs<NumberObject>(number, NumberType, "CFNumberGetType")->numberType;
}

// The converted value is written in every case with a known type. The return says whether it
// survived the conversion unchanged.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *value)
{
    const NumberObject *n = checkedAs<NumberObject>(number, NumberType, "CFNumberGetValue");
    int bytes;
    bool isReal;
    if (!value || !describeType(type, bytes, isReal))
        return false;
    if (!isReal) {
        switch (bytes) {
        case 1: return storeInteger<int8_t>(n, value);
        case 2: return storeInteger<int16_t>(n, value);
        case 4: return storeInteger<int32_t>(n, value);
        default: return storeInteger<int64_t>(n, value);
        }
    }
    // A stored real is exact in a double; an integer is exact only if integerFitsDouble confirms
    // the round trip.
    if (bytes == 8) {
        const double d = n->isReal ? n->real : static_cast<double>(n->integer);
        std::memcpy(value, &d, sizeof d);
        return n->isReal || integerFitsDouble(n->integer, d);
    }
    // For float, NaN counts as exact even though NaN never compares equal to itself. An integer
    // like 16777217 becomes 16777216.0f and reports false.
    const double source = n->isReal ? n->real : static_cast<double>(n->integer);
    const float f = static_cast<float>(source);
    std::memcpy(value, &f, sizeof f);
    if (n->isReal)
        return std::isnan(source) || static_cast<double>(f) == source;
    return integerFitsDouble(n->integer, static_cast<double>(f));
}

// ---- Strings ---------------------------------------------------------------

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex length, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation)
{
    // Only UTF-8 is accepted. A negative length, or null bytes with a positive length, gives null.
    if (encoding != kCFStringEncodingUTF8 || length < 0 || (!bytes && length > 0))
        return nullptr;
    size_t size = static_cast<size_t>(length);
    // An external representation may open with a byte-order mark.
    if (isExternalRepresentation && size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
        bytes += 3, size -= 3;
    // Malformed UTF-8 (overlong, surrogate, truncated or past U+10FFFF) gives null. Empty input
    // makes an empty string without calling the decoder.
    std::u16string units;
    if (size > 0 && !decodeUtf8(bytes, size, units))
        return nullptr;
    return reinterpret_cast<CFStringRef>(adopt(new StringObject(std::move(units))));
}

CFIndex CFStringGetLength(CFStringRef string)
{
    // Counts UTF-16 units, so a character above U+FFFF counts as 2.
    return static_cast<CFIndex>(checkedAs<StringObject>(string, StringType, "CFStringGetLength")->units.size());
}

// Converts the units of `range` to UTF-8 into `buffer` (or only counts the
// bytes when it is null), stopping before a character that does not fit.
// A lone surrogate has no UTF-8 form: it becomes `lossByte`, or ends the
// conversion when that is 0. Returns the number of units converted.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8 *buffer, CFIndex bufferSize, CFIndex *usedBytes)
{
    (void)isExternalRepresentation;
    const std::u16string &units = checkedAs<StringObject>(string, StringType, "CFStringGetBytes")->units;
    // An out-of-range request aborts rather than being clamped. The length is compared against
    // size minus location so the sum cannot overflow.
    if (range.location < 0 || range.length < 0 || static_cast<size_t>(range.location) > units.size()
        || static_cast<size_t>(range.length) > units.size() - static_cast<size_t>(range.location))
        fail("CFStringGetBytes", "range outside the string");
    CFIndex used = 0;
    CFIndex converted = 0;
    // Any other encoding converts nothing: the call returns 0 and reports 0 bytes.
    if (encoding == kCFStringEncodingUTF8) {
        const size_t end = static_cast<size_t>(range.location + range.length);
        for (size_t i = static_cast<size_t>(range.location); i < end;) {
            const char16_t unit = units[i];
            size_t take = 1;
            std::string bytes;
            // A pair is joined only when both halves lie inside the range; a high surrogate at the
            // range's end is treated as lone.
            if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < end && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
                take = 2;
                bytes = encodeUtf8(units.substr(i, 2));
            } else if (unit >= 0xd800 && unit <= 0xdfff) {
                if (!lossByte)
                    break;
                bytes.assign(1, static_cast<char>(lossByte));
            } else {
                bytes = encodeUtf8(units.substr(i, 1));
            }
            const CFIndex n = static_cast<CFIndex>(bytes.size());
            if (buffer) {
                // Each character is written whole or not at all. For example, with bufferSize 2
                // and "aé" (1 + 2 bytes), only "a" is written; usedBytes is 1 and the return is 1.
                // A null buffer counts every byte instead.
                if (used + n > bufferSize)
                    break;
                std::memcpy(buffer + used, bytes.data(), bytes.size());
            }
            used += n;
            converted += static_cast<CFIndex>(take);
            i += take;
        }
    }
    if (usedBytes)
        *usedBytes = used;
    return converted;
}

// ---- Data ------------------------------------------------------------------

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
{
    // The bytes are copied, so the caller keeps its buffer. A null pointer with length 0 gives an
    // empty data object.
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    std::vector<UInt8> copy(bytes, bytes + length);
    return reinterpret_cast<CFDataRef>(adopt(new DataObject(std::move(copy))));
}

CFIndex CFDataGetLength(CFDataRef data)
{
    return static_cast<CFIndex>(checkedAs<DataObject>(data, DataType, "CFDataGetLength")->bytes.size());
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8 *buffer)
{
    const std::vector<UInt8> &bytes = checkedAs<DataObject>(data, DataType, "CFDataGetBytes")->bytes;
    // The same range rule as CFStringGetBytes applies; buffer must hold range.length bytes.
    if (range.location < 0 || range.length < 0 || static_cast<size_t>(range.location) > bytes.size()
        || static_cast<size_t>(range.length) > bytes.size() - static_cast<size_t>(range.location))
        fail("CFDataGetBytes", "range outside the data");
    if (range.length > 0)
        std::memcpy(buffer, bytes.data() + range.location, static_cast<size_t>(range.length));
}

// ---- Dates and time zones --------------------------------------------------

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime time)
{
    // Any double is accepted, including NaN; conversions to a calendar date handle those later.
    return reinterpret_cast<CFDateRef>(adopt(new DateObject(time)));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    return checkedAs<DateObject>(date, DateType, "CFDateGetAbsoluteTime")->time;
}

} // extern "C"

namespace {

// Days between 1970-01-01 and a date of the proleptic Gregorian calendar,
// and back (the era-based method: 400-year eras of 146097 days).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // Years are moved to start in March so the leap day falls last. Example daysFromCivil(2001, 1,
    // 1): y = 2000, era 5, yoe 0, doy 306, doe 306; 730485 + 306 − 719468 = 11323.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil: day 11323 gives 2001-01-01. Integer division runs the same era
// arithmetic backwards.
void civilFromDays(int64_t z, int64_t &y, int64_t &m, int64_t &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

// 11323, so absolute time 0 is 2001-01-01 00:00 in the chosen zone.
const int64_t kEpochDays = daysFromCivil(2001, 1, 1);
// About 3 million years either way: far past any date, well inside int32
// years and exact in a double.
const double kTimeLimit = 1e14;

// A null zone means an offset of 0, i.e. GMT.
double zoneOffset(CFTimeZoneRef zone, const char *caller)
{
    return zone ? checkedAs<TimeZoneObject>(zone, TimeZoneType, caller)->secondsFromGMT : 0;
}

} // namespace

extern "C" {

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime time, CFTimeZoneRef zone)
{
    // NaN or infinite times read as time 0; then the value is clamped to ±kTimeLimit so the day
    // index fits int64 and int32 years.
    double local = time + zoneOffset(zone, "CFAbsoluteTimeGetGregorianDate");
    if (!std::isfinite(local))
        local = 0;
    local = std::max(-kTimeLimit, std::min(kTimeLimit, local));
    // floor puts negative times on the previous day. For example, −1 gives dayIndex −1 and
    // secondsOfDay 86399, which is 2000-12-31 23:59:59.
    const double dayIndex = std::floor(local / 86400);
    double secondsOfDay = local - dayIndex * 86400;
    int64_t y, m, d;
    civilFromDays(static_cast<int64_t>(dayIndex) + kEpochDays, y, m, d);
    CFGregorianDate date;
    date.year = static_cast<int32_t>(y);
    date.month = static_cast<int8_t>(m);
    date.day = static_cast<int8_t>(d);
    // The caps keep hour and minute in range should floating rounding leave secondsOfDay at a full
    // day or hour.
    const int hour = std::min(23, static_cast<int>(secondsOfDay / 3600));
    secondsOfDay -= hour * 3600.0;
    const int minute = std::min(59, static_cast<int>(secondsOfDay / 60));
    date.hour = static_cast<int8_t>(hour);
    date.minute = static_cast<int8_t>(minute);
    // Seconds keep their fraction.
    date.second = secondsOfDay - minute * 60.0;
    return date;
}

CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate date, CFTimeZoneRef zone)
{
    // A month outside 1 to 12 carries into the year.
    int64_t month0 = static_cast<int64_t>(date.month) - 1;
    // carry is the floor of month0 / 12. Month 13 gives carry 1, so the date moves to January of
    // the next year. Month 0 gives month0 −1 and carry −(12 / 12) = −1, so it moves to December of
    // the year before.
    const int64_t carry = month0 >= 0 ? month0 / 12 : -((11 - month0) / 12);
    const int64_t year = date.year + carry;
    month0 -= carry * 12;
    // Days, hours, minutes and seconds are not normalized; they just add linearly, so January 32
    // equals February 1.
    const int64_t days = daysFromCivil(year, month0 + 1, 1) + (date.day - 1) - kEpochDays;
    // Subtracting the offset turns local clock time into absolute time.
    return static_cast<double>(days) * 86400 + date.hour * 3600.0 + date.minute * 60.0 + date.second
        - zoneOffset(zone, "CFGregorianDateGetAbsoluteTime");
}

// Only the names of Greenwich time are known; any other gives null.
CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef, CFStringRef name, Boolean)
{
    const std::u16string &units = checkedAs<StringObject>(name, StringType, "CFTimeZoneCreateWithName")->units;
    // The units must match exactly, so "gmt" or "Etc/UTC" give null.
    if (units != u"GMT" && units != u"UTC")
        return nullptr;
    return reinterpret_cast<CFTimeZoneRef>(adopt(new TimeZoneObject(0)));
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval seconds)
{
    // Offsets beyond a day are no time zone.
    if (!(std::fabs(seconds) <= 86400))
        return nullptr;
    // The negated test above also turns NaN away, since any comparison with NaN is false; here
    // seconds is finite and within ±86400.
    return reinterpret_cast<CFTimeZoneRef>(adopt(new TimeZoneObject(seconds)));
}

// ---- Dictionaries and arrays -----------------------------------------------

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks *keyCallBacks,
                                                 const CFDictionaryValueCallBacks *valueCallBacks)
{
    // The capacity hint is ignored. The callback tables are copied, and a null table means no
    // retain or release and comparison by address.
    return reinterpret_cast<CFMutableDictionaryRef>(adopt(new DictionaryObject(keyCallBacks, valueCallBacks)));
}

const void *CFDictionaryGetValue(CFDictionaryRef dictionary, const void *key)
{
    // Gives null for a missing key; the value is not retained for the caller.
    return checkedAs<DictionaryObject>(dictionary, DictionaryType, "CFDictionaryGetValue")->find(key);
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void *key, const void *value)
{
    // On an existing key the stored key object stays and only the value is replaced.
    checkedAs<DictionaryObject>(dictionary, DictionaryType, "CFDictionarySetValue")->set(key, value);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary)
{
    return static_cast<CFIndex>(
        checkedAs<DictionaryObject>(dictionary, DictionaryType, "CFDictionaryGetCount")->entries.size());
}

// Each non-null array must hold CFDictionaryGetCount entries; both come out in insertion order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void **keys, const void **values)
{
    const auto *d = checkedAs<DictionaryObject>(dictionary, DictionaryType, "CFDictionaryGetKeysAndValues");
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (keys)
            keys[i] = d->entries[i].first;
        if (values)
            values[i] = d->entries[i].second;
    }
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks *callBacks)
{
    // The capacity hint is ignored; the items are retained through callBacks when it has a retain
    // function.
    return reinterpret_cast<CFMutableArrayRef>(adopt(new ArrayObject(callBacks)));
}

void CFArrayAppendValue(CFMutableArrayRef array, const void *value)
{
    checkedAs<ArrayObject>(array, ArrayType, "CFArrayAppendValue")->append(value);
}

const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    const auto *a = checkedAs<ArrayObject>(array, ArrayType, "CFArrayGetValueAtIndex");
    // An index outside the array aborts the process rather than returning null.
    if (index < 0 || static_cast<size_t>(index) >= a->items.size())
        fail("CFArrayGetValueAtIndex", "index outside the array");
    return a->items[static_cast<size_t>(index)];
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return static_cast<CFIndex>(checkedAs<ArrayObject>(array, ArrayType, "CFArrayGetCount")->items.size());
}

// ---- Property lists --------------------------------------------------------

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef value, CFPropertyListFormat format, CFOptionFlags,
                                   CFErrorRef *error)
{
    // error is always cleared; a failure shows only as a null return.
    if (error)
        *error = nullptr;
    std::vector<UInt8> bytes;
    if (!writePropertyList(value, format, bytes))
        return nullptr;
    return reinterpret_cast<CFDataRef>(adopt(new DataObject(std::move(bytes))));
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                               CFPropertyListFormat *format, CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    const auto &bytes = checkedAs<DataObject>(data, DataType, "CFPropertyListCreateWithData")->bytes;
    // The bytes are parsed in place; format, when non-null, is passed on to receive the detected
    // format.
    return readPropertyList(bytes, format);
}

} // extern "C"
