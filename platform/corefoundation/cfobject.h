#pragma once

#include "devicelinkapi.h"

#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The object model of the stand-in CoreFoundation library. Every value is an
// `Object` with an atomic reference count, its type id and a magic value.
// Live objects are kept in a registry, so a pointer that the library did not
// hand out, or one already freed, is caught before it is read; misuse of a
// value (a foreign or freed object, a release of null, a wrong type) is a
// fault in the caller and aborts with a message.

// The library's exports, declared from the shared lists.
#define CF_EXPORT __attribute__((visibility("default")))
#define CF_DECLARE_FUNCTION(result, name, parameters) extern "C" CF_EXPORT result name parameters;
#define CF_DECLARE_VARIABLE(type, name) extern "C" CF_EXPORT type const name;
DEVICELINK_CF_FUNCTIONS(CF_DECLARE_FUNCTION)
DEVICELINK_CF_VARIABLES(CF_DECLARE_VARIABLE)

namespace cf {

enum TypeId : CFTypeID {
    NullType = 1,
    BooleanType,
    NumberType,
    StringType,
    DataType,
    DateType,
    DictionaryType,
    ArrayType,
    TimeZoneType,
};

struct Object
{
    explicit Object(CFTypeID type, bool isConstant = false);
    virtual ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    uint32_t magic;
    const CFTypeID type;
    // Constants live for the whole run and ignore retain and release.
    const bool isConstant;
    std::atomic<long> count{1};
};

struct NullObject : Object
{
    NullObject() : Object(NullType, true) {}
};

struct BooleanObject : Object
{
    explicit BooleanObject(bool v) : Object(BooleanType, true), value(v) {}
    const bool value;
};

// Integers are kept as 64-bit, reals as double; `numberType` is the type the
// number was made with and is what CFNumberGetType reports.
struct NumberObject : Object
{
    NumberObject() : Object(NumberType) {}
    CFNumberType numberType = kCFNumberSInt64Type;
    bool isReal = false;
    int64_t integer = 0;
    double real = 0;
};

struct StringObject : Object
{
    explicit StringObject(std::u16string u) : Object(StringType), units(std::move(u)) {}
    const std::u16string units;
};

struct DataObject : Object
{
    explicit DataObject(std::vector<UInt8> b) : Object(DataType), bytes(std::move(b)) {}
    const std::vector<UInt8> bytes;
};

struct DateObject : Object
{
    explicit DateObject(CFAbsoluteTime t) : Object(DateType), time(t) {}
    const CFAbsoluteTime time;
};

struct TimeZoneObject : Object
{
    explicit TimeZoneObject(CFTimeInterval offset) : Object(TimeZoneType), secondsFromGMT(offset) {}
    const CFTimeInterval secondsFromGMT;
};

// Members are kept in insertion order; an index by hash finds a key.
struct DictionaryObject : Object
{
    DictionaryObject(const CFDictionaryKeyCallBacks *keys, const CFDictionaryValueCallBacks *values);
    ~DictionaryObject() override;
    const void *find(const void *key) const;
    void set(const void *key, const void *value);

    const CFContainerCallBacks keyCallBacks;
    const CFContainerCallBacks valueCallBacks;
    std::vector<std::pair<const void *, const void *>> entries;
    std::unordered_multimap<CFHashCode, size_t> index;

private:
    CFHashCode hashOf(const void *key) const;
    bool keysEqual(const void *a, const void *b) const;
};

struct ArrayObject : Object
{
    explicit ArrayObject(const CFArrayCallBacks *callBacks);
    ~ArrayObject() override;
    void append(const void *value);

    const CFContainerCallBacks callBacks;
    std::vector<const void *> items;
};

// Prints "CoreFoundation: <caller>: <what>" and aborts.
[[noreturn]] void fail(const char *caller, const char *what);

// The live object behind `value`, or abort when it is null, foreign or freed.
Object *checked(CFTypeRef value, const char *caller);

// As checked(), and also abort unless the object has the given type.
template <typename T>
T *checkedAs(CFTypeRef value, CFTypeID type, const char *caller)
{
    Object *object = checked(value, caller);
    if (object->type != type)
        fail(caller, "value of the wrong type");
    return static_cast<T *>(object);
}

// Hands a new object to the caller (count 1) and enters it in the registry.
template <typename T>
T *adopt(T *object);

void registerObject(Object *object);

CFTypeRef retain(CFTypeRef value, const char *caller);
void release(CFTypeRef value, const char *caller);
bool equal(CFTypeRef a, CFTypeRef b);
CFHashCode hash(CFTypeRef value);
long liveObjects();

const BooleanObject *booleanConstant(bool value);
const NullObject *nullConstant();

template <typename T>
T *adopt(T *object)
{
    registerObject(object);
    return object;
}

// UTF-8 to UTF-16; false for bytes that are not well-formed UTF-8.
bool decodeUtf8(const UInt8 *bytes, size_t length, std::u16string &out);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string encodeUtf8(const std::u16string &units);

} // namespace cf
