/*
 * Implements the object model behind the exported functions. Every object carries a magic word, a
 * type and an atomic reference count, and live objects sit in a global registry guarded by a
 * mutex. checked validates each incoming pointer against the shared constants and the registry
 * before anything reads it, so a stale or foreign pointer aborts with a message. retain and
 * release adjust the count, and release unregisters and deletes at zero. equal and hash work by
 * value, dictionaries and arrays hold members through copied callback tables, and two UTF-8 coders
 * convert to and from the UTF-16 units strings store.
 */
#include "cfobject.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace cf {

namespace {

const uint32_t kLiveMagic = 0x43464f42; // "CFOB"
// Written over the live magic by the destructor.
const uint32_t kFreedMagic = 0xdeadcf00;

std::mutex registryMutex;
std::unordered_set<const Object *> &registry()
{
    // Never destroyed: objects may still be released while the process ends.
    static auto *objects = new std::unordered_set<const Object *>;
    return *objects;
}

// XORs v into h, then multiplies by an odd constant. Each hash starts from kHashSeed and folds in
// its parts one at a time.
CFHashCode mix(CFHashCode h, uint64_t v)
{
    return (h ^ v) * 1099511628211ull;
}

const CFHashCode kHashSeed = 14695981039346656037ull;

} // namespace

// A constant object is exempt from counting in retain and release.
Object::Object(CFTypeID t, bool constant) : magic(kLiveMagic), type(t), isConstant(constant) {}

Object::~Object()
{
    magic = kFreedMagic;
}

// Never returns, so code after a fail call only runs on valid input.
void fail(const char *caller, const char *what)
{
    std::fprintf(stderr, "CoreFoundation: %s: %s\n", caller, what);
    std::fflush(stderr);
    std::abort();
}

// An object must be registered before checked will accept it.
void registerObject(Object *object)
{
    std::lock_guard<std::mutex> lock(registryMutex);
    registry().insert(object);
}

long liveObjects()
{
    std::lock_guard<std::mutex> lock(registryMutex);
    return static_cast<long>(registry().size());
}

Object *checked(CFTypeRef value, const char *caller)
{
    if (!value)
        fail(caller, "null value");
    auto *object = static_cast<const Object *>(value);
    // Only the address is compared until the object is known to be ours.
    bool known = object == booleanConstant(true) || object == booleanConstant(false) || object == nullConstant();
    if (!known) {
        std::lock_guard<std::mutex> lock(registryMutex);
        known = registry().count(object) != 0;
    }
    if (!known)
        fail(caller, "not a live object (foreign or already released)");
    // Even a registered address is refused if its header no longer holds the live magic.
    if (object->magic != kLiveMagic)
        fail(caller, "object with a damaged header");
    return const_cast<Object *>(object);
}

CFTypeRef retain(CFTypeRef value, const char *caller)
{
    Object *object = checked(value, caller);
    // The increment needs no ordering; the acq_rel decrement in release orders every earlier write
    // before the delete.
    if (!object->isConstant)
        object->count.fetch_add(1, std::memory_order_relaxed);
    return value;
}

void release(CFTypeRef value, const char *caller)
{
    Object *object = checked(value, caller);
    if (object->isConstant)
        return;
    const long before = object->count.fetch_sub(1, std::memory_order_acq_rel);
    // before is the count prior to this release. A count already at 0 or below aborts; the release
    // that takes it from 1 to 0 destroys the object.
    if (before <= 0)
        fail(caller, "release of an object whose count is already 0");
    if (before > 1)
        return;
    {
        // The object leaves the registry before it is deleted, so checked can never find a freed
        // address.
        std::lock_guard<std::mutex> lock(registryMutex);
        registry().erase(object);
    }
    delete object;
}

bool equal(CFTypeRef a, CFTypeRef b)
{
    // Identical pointers are equal before any validation runs.
    if (a == b)
        return true;
    const Object *x = checked(a, "CFEqual");
    const Object *y = checked(b, "CFEqual");
    if (x->type != y->type)
        return false;
    switch (x->type) {
    case StringType:
        return static_cast<const StringObject *>(x)->units == static_cast<const StringObject *>(y)->units;
    case DataType:
        return static_cast<const DataObject *>(x)->bytes == static_cast<const DataObject *>(y)->bytes;
    case DateType:
        return static_cast<const DateObject *>(x)->time == static_cast<const DateObject *>(y)->time;
    case TimeZoneType:
        return static_cast<const TimeZoneObject *>(x)->secondsFromGMT
            == static_cast<const TimeZoneObject *>(y)->secondsFromGMT;
    case NumberType: {
        auto *m = static_cast<const NumberObject *>(x);
        auto *n = static_cast<const NumberObject *>(y);
        if (!m->isReal && !n->isReal)
            return m->integer == n->integer;
        // Mixed integer and real compare as long double, so 3 and 3.0 are equal.
        const long double p = m->isReal ? m->real : m->integer;
        const long double q = n->isReal ? n->real : n->integer;
        return p == q;
    }
    case ArrayType: {
        auto &p = static_cast<const ArrayObject *>(x)->items;
        auto &q = static_cast<const ArrayObject *>(y)->items;
        if (p.size() != q.size())
            return false;
        for (size_t i = 0; i < p.size(); ++i) {
            if (!equal(p[i], q[i]))
                return false;
        }
        return true;
    }
    // Entries are matched by lookup in q, so insertion order does not matter. Keys use q's key
    // callbacks.
    case DictionaryType: {
        auto *p = static_cast<const DictionaryObject *>(x);
        auto *q = static_cast<const DictionaryObject *>(y);
        if (p->entries.size() != q->entries.size())
            return false;
        for (const auto &entry : p->entries) {
            const void *other = q->find(entry.first);
            if (!other || !equal(entry.second, other))
                return false;
        }
        return true;
    }
    default:
        // Other types have no content to compare; only the identity test above can make them
        // equal.
        return false;
    }
}

CFHashCode hash(CFTypeRef value)
{
    const Object *object = checked(value, "CFHash");
    // The type is folded in first, so equal content of different types hashes differently.
    CFHashCode h = mix(kHashSeed, object->type);
    switch (object->type) {
    case StringType:
        for (char16_t unit : static_cast<const StringObject *>(object)->units)
            h = mix(h, unit);
        return h;
    case DataType:
        for (UInt8 byte : static_cast<const DataObject *>(object)->bytes)
            h = mix(h, byte);
        return h;
    case NumberType: {
        // Equal numbers hash alike: a real with an integral value hashes as
        // that integer.
        auto *n = static_cast<const NumberObject *>(object);
        if (!n->isReal)
            return mix(h, static_cast<uint64_t>(n->integer));
        // The 9.2e18 bound stays below 2^63 so the cast to int64 is defined. For example, 3.0
        // hashes as the integer 3, just as CFEqual treats them as equal.
        if (std::isfinite(n->real) && std::trunc(n->real) == n->real && std::fabs(n->real) < 9.2e18)
            return mix(h, static_cast<uint64_t>(static_cast<int64_t>(n->real)));
        uint64_t bits;
        std::memcpy(&bits, &n->real, sizeof bits);
        return mix(h, bits);
    }
    case DateType: {
        const double t = static_cast<const DateObject *>(object)->time;
        uint64_t bits;
        std::memcpy(&bits, &t, sizeof bits);
        return mix(h, bits);
    }
    // Containers hash only by size, so equal containers always hash alike without walking their
    // members.
    case ArrayType:
        return mix(h, static_cast<const ArrayObject *>(object)->items.size());
    case DictionaryType:
        return mix(h, static_cast<const DictionaryObject *>(object)->entries.size());
    default:
        // Other types hash by address.
        return mix(h, reinterpret_cast<uintptr_t>(object));
    }
}

// ---- Containers ------------------------------------------------------------

namespace {

// A null table becomes all-null callbacks. The table is copied, so the caller's table need not
// outlive the container.
CFContainerCallBacks copyOf(const CFContainerCallBacks *callBacks)
{
    return callBacks ? *callBacks : CFContainerCallBacks{nullptr, nullptr, nullptr, nullptr};
}

} // namespace

DictionaryObject::DictionaryObject(const CFDictionaryKeyCallBacks *keys, const CFDictionaryValueCallBacks *values)
    : Object(DictionaryType), keyCallBacks(copyOf(keys)), valueCallBacks(copyOf(values))
{
}

DictionaryObject::~DictionaryObject()
{
    // Each key and value is released through the callbacks the dictionary was built with.
    for (const auto &entry : entries) {
        if (keyCallBacks.release)
            keyCallBacks.release(nullptr, entry.first);
        if (valueCallBacks.release)
            valueCallBacks.release(nullptr, entry.second);
    }
}

CFHashCode DictionaryObject::hashOf(const void *key) const
{
    // Without a hash callback, keys hash by address; keysEqual then compares them by address too.
    return keyCallBacks.hash ? keyCallBacks.hash(key) : reinterpret_cast<uintptr_t>(key);
}

bool DictionaryObject::keysEqual(const void *a, const void *b) const
{
    return keyCallBacks.equal ? keyCallBacks.equal(a, b) != 0 : a == b;
}

const void *DictionaryObject::find(const void *key) const
{
    // index maps a hash to positions in entries. Several keys may share a hash, so keysEqual picks
    // the real match.
    const auto range = index.equal_range(hashOf(key));
    for (auto it = range.first; it != range.second; ++it) {
        const auto &entry = entries[it->second];
        if (keysEqual(entry.first, key))
            return entry.second;
    }
    return nullptr;
}

void DictionaryObject::set(const void *key, const void *value)
{
    const CFHashCode h = hashOf(key);
    const auto range = index.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
        auto &entry = entries[it->second];
        if (keysEqual(entry.first, key)) {
            // Retain first: the new value may be the old one.
            if (valueCallBacks.retain)
                valueCallBacks.retain(nullptr, value);
            if (valueCallBacks.release)
                valueCallBacks.release(nullptr, entry.second);
            entry.second = value;
            return;
        }
    }
    // For a new key, key and value are retained and appended, then their position is indexed.
    // Entries are never removed, so stored positions stay valid.
    if (keyCallBacks.retain)
        keyCallBacks.retain(nullptr, key);
    if (valueCallBacks.retain)
        valueCallBacks.retain(nullptr, value);
    entries.emplace_back(key, value);
    index.emplace(h, entries.size() - 1);
}

ArrayObject::ArrayObject(const CFArrayCallBacks *cb) : Object(ArrayType), callBacks(copyOf(cb)) {}

ArrayObject::~ArrayObject()
{
    // Items are released only when the array was built with a release callback.
    if (!callBacks.release)
        return;
    for (const void *item : items)
        callBacks.release(nullptr, item);
}

void ArrayObject::append(const void *value)
{
    if (callBacks.retain)
        callBacks.retain(nullptr, value);
    items.push_back(value);
}

// ---- UTF-8 -----------------------------------------------------------------

bool decodeUtf8(const UInt8 *bytes, size_t length, std::u16string &out)
{
    // Reserving length units is enough, since every byte yields at most one UTF-16 unit.
    out.clear();
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        const UInt8 lead = bytes[i];
        uint32_t cp;
        size_t extra;
        uint32_t minimum;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            cp = lead & 0x1f, extra = 1, minimum = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            cp = lead & 0x0f, extra = 2, minimum = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            cp = lead & 0x07, extra = 3, minimum = 0x10000;
        } else {
            return false;
        }
        // Fewer than extra bytes remain after the lead. For example, a three-byte lead on the
        // second-to-last byte fails here.
        if (length - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const UInt8 next = bytes[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        if (cp < minimum || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
            return false;
        // A code point above U+FFFF becomes a surrogate pair. For example, U+1F600 minus 0x10000
        // is 0xF600, giving 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

std::string encodeUtf8(const std::u16string &units)
{
    std::string out;
    out.reserve(units.size());
    // Surrogate pairs are joined into one code point, and a lone surrogate becomes U+FFFD.
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t cp = units[i];
        if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < units.size() && units[i + 1] >= 0xdc00 && units[i + 1] <= 0xdfff) {
            cp = 0x10000 + ((cp - 0xd800) << 10) + (units[i + 1] - 0xdc00);
            ++i;
        } else if (cp >= 0xd800 && cp <= 0xdfff) {
            cp = 0xfffd;
        }
        // The byte count follows the code point's range; for example, U+00E9 becomes C3 A9.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return out;
}

} // namespace cf
