/*
 * Converts library values to and from libplist node trees, so that they can be written as, or read
 * from, XML and binary property lists. Writing walks the value with toNode, which switches on the
 * type id and recurses through dictionaryNode and arrayNode; libplist then serialises the tree.
 * Reading runs the plistguard checks, lets libplist parse the bytes, and walks the tree with
 * fromNode, which builds new objects through adopt. Both walks carry a depth that rises by one per
 * container level and give up with null past kMaxDepth. A failure at any level yields null for the
 * whole value, and PlistPtr and Owned free whatever was partly built.
 */
#include "cfplist.h"

#include "cfobject.h"
#include "plistguard.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace cf {

namespace {

using plistguard::kMaxDepth;

// Deleter that lets a PlistPtr free a whole libplist tree, children included, unless release()
// handed the tree on.
struct PlistFree
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A new reference that is released unless handed on.
struct Owned
{
    explicit Owned(CFTypeRef v = nullptr) : value(v) {}
    ~Owned()
    {
        if (value)
            release(value, "property list");
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    // Gives up ownership: after take() the destructor releases nothing, so whoever receives the
    // value now owns the single reference.
    CFTypeRef take()
    {
        CFTypeRef v = value;
        value = nullptr;
        return v;
    }
    CFTypeRef value;
};

// Declared ahead because toNode and the two container builders call each other recursively.
plist_t toNode(CFTypeRef value, int depth);

plist_t dateNode(double time)
{
    // libplist keeps dates as 32-bit seconds and microseconds since 2001.
    if (!std::isfinite(time))
        return nullptr;
    // floor rounds toward minus infinity, so the fraction, and with it the microseconds, is never
    // negative: -1.25 gives seconds -2 and usec 750000, which fromNode reads back as -2 + 0.75.
    const double seconds = std::floor(time);
    // A time outside the 32-bit range gives null, which makes the whole write fail.
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        return nullptr;
    // Rounding can reach a full second: 5.9999996 gives lround(999999.6) = 1000000, which is
    // clamped to 999999 instead of being carried into the seconds.
    const int32_t usec = std::min(999999, static_cast<int32_t>(std::lround((time - seconds) * 1e6)));
    return plist_new_date(static_cast<int32_t>(seconds), usec);
}

plist_t dictionaryNode(const DictionaryObject *d, int depth)
{
    // On an early return the PlistPtr frees this dictionary together with every item already set
    // into it.
    PlistPtr node(plist_new_dict());
    for (const auto &entry : d->entries) {
        // A foreign or freed key aborts in checked(); a live key that is not a string makes the
        // whole write fail.
        const Object *key = checked(entry.first, "CFPropertyListCreateData");
        if (key->type != StringType)
            return nullptr;
        // plist_dict_set_item hands the item to the dictionary node; a failed member adds nothing
        // and fails the whole dictionary.
        plist_t item = toNode(entry.second, depth + 1);
        if (!item)
            return nullptr;
        const std::string name = encodeUtf8(static_cast<const StringObject *>(key)->units);
        plist_dict_set_item(node.get(), name.c_str(), item);
    }
    return node.release();
}

plist_t arrayNode(const ArrayObject *a, int depth)
{
    // As in dictionaryNode, a failing member frees the partly built array through the PlistPtr.
    PlistPtr node(plist_new_array());
    for (const void *member : a->items) {
        plist_t item = toNode(member, depth + 1);
        if (!item)
            return nullptr;
        plist_array_append_item(node.get(), item);
    }
    return node.release();
}

plist_t toNode(CFTypeRef value, int depth)
{
    // The root enters at depth 0 and each container level adds one, so a member nested deeper than
    // kMaxDepth, or a null member, fails the write.
    if (!value || depth > kMaxDepth)
        return nullptr;
    const Object *object = checked(value, "CFPropertyListCreateData");
    switch (object->type) {
    case BooleanType:
        return plist_new_bool(static_cast<const BooleanObject *>(object)->value);
    case NumberType: {
        // libplist has only unsigned integers: a negative number travels as
        // its 64-bit two's complement, which both encodings read back signed.
        auto *n = static_cast<const NumberObject *>(object);
        return n->isReal ? plist_new_real(n->real) : plist_new_uint(static_cast<uint64_t>(n->integer));
    }
    case StringType:
        return plist_new_string(encodeUtf8(static_cast<const StringObject *>(object)->units).c_str());
    case DataType: {
        const auto &bytes = static_cast<const DataObject *>(object)->bytes;
        return plist_new_data(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    case DateType:
        return dateNode(static_cast<const DateObject *>(object)->time);
    case DictionaryType:
        return dictionaryNode(static_cast<const DictionaryObject *>(object), depth);
    case ArrayType:
        return arrayNode(static_cast<const ArrayObject *>(object), depth);
    // Null and time-zone objects end up here, so they cannot be written.
    default:
        return nullptr;
    }
}

CFTypeRef fromNode(plist_t node, int depth);

// Gives null for malformed UTF-8, which makes the caller's string, key or dictionary fail.
CFTypeRef stringValue(const char *text, size_t length)
{
    std::u16string units;
    if (!decodeUtf8(reinterpret_cast<const UInt8 *>(text), length, units))
        return nullptr;
    return adopt(new StringObject(std::move(units)));
}

CFTypeRef dictionaryValue(plist_t node, int depth)
{
    // Owned releases the dictionary on any early return; the kCFType callbacks retain what set()
    // stores, so the key and value Owned below may drop the references that parsing created.
    Owned d(adopt(new DictionaryObject(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks)));
    auto *dictionary = static_cast<DictionaryObject *>(const_cast<void *>(d.value));
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it)
        return nullptr;
    bool ok = true;
    while (ok) {
        char *name = nullptr;
        plist_t item = nullptr;
        // A null item marks the end of the members; libplist allocates the name with malloc, so it
        // is freed with std::free on both paths.
        plist_dict_next_item(node, it, &name, &item);
        if (!item) {
            std::free(name);
            break;
        }
        // A null name, or a name that is not valid UTF-8, leaves the key empty and fails the whole
        // dictionary.
        Owned key(name ? stringValue(name, std::strlen(name)) : nullptr);
        std::free(name);
        Owned value(fromNode(item, depth + 1));
        if (!key.value || !value.value)
            ok = false;
        else
            dictionary->set(key.value, value.value);
    }
    std::free(it);
    return ok ? d.take() : nullptr;
}

CFTypeRef arrayValue(plist_t node, int depth)
{
    Owned a(adopt(new ArrayObject(&kCFTypeArrayCallBacks)));
    auto *array = static_cast<ArrayObject *>(const_cast<void *>(a.value));
    const uint32_t count = plist_array_get_size(node);
    for (uint32_t i = 0; i < count; ++i) {
        // A single member that cannot be converted fails the array, and Owned releases the partly
        // built array.
        Owned value(fromNode(plist_array_get_item(node, i), depth + 1));
        if (!value.value)
            return nullptr;
        array->append(value.value);
    }
    return a.take();
}

CFTypeRef fromNode(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        // Booleans are the shared constants, so no new object is adopted for them.
        return booleanConstant(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        auto *n = new NumberObject;
        n->numberType = kCFNumberSInt64Type;
        // The cast restores negative numbers (18446744073709551615 becomes -1); the number type is
        // always SInt64, whatever type the written number had.
        n->integer = static_cast<int64_t>(v);
        return adopt(n);
    }
    case PLIST_REAL: {
        auto *n = new NumberObject;
        n->numberType = kCFNumberFloat64Type;
        n->isReal = true;
        plist_get_real_val(node, &n->real);
        return adopt(n);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        // The pointer refers to the node's own text and is used before the tree is freed.
        const char *text = plist_get_string_ptr(node, &length);
        return text ? stringValue(text, length) : nullptr;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        // The null check keeps an absent buffer from being read; the bytes are copied and then the
        // malloc'd buffer is freed.
        std::vector<UInt8> copy(bytes, bytes + (bytes ? length : 0));
        std::free(bytes);
        return adopt(new DataObject(std::move(copy)));
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return adopt(new DateObject(sec + usec / 1e6));
    }
    case PLIST_DICT:
        return dictionaryValue(node, depth);
    case PLIST_ARRAY:
        return arrayValue(node, depth);
    default:
        // Keys outside a dictionary, UIDs and unknown nodes.
        return nullptr;
    }
}

} // namespace

bool writePropertyList(CFPropertyListRef value, CFPropertyListFormat format, std::vector<UInt8> &out)
{
    // Any other format is rejected before work starts, and out is left untouched on every failure.
    if (format != kCFPropertyListXMLFormat && format != kCFPropertyListBinaryFormat)
        return false;
    PlistPtr node(toNode(value, 0));
    if (!node)
        return false;
    char *bytes = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat)
        plist_to_xml(node.get(), &bytes, &length);
    else
        plist_to_bin(node.get(), &bytes, &length);
    // libplist leaves the buffer null when it cannot encode the tree.
    if (!bytes)
        return false;
    // The bytes are copied out before the buffer goes to the free function that matches the
    // encoder.
    out.assign(bytes, bytes + length);
    if (format == kCFPropertyListXMLFormat)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return true;
}

CFPropertyListRef readPropertyList(const std::vector<UInt8> &bytes, CFPropertyListFormat *format)
{
    // libplist takes a 32-bit length, so empty input and input above that size are refused.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return nullptr;
    const char *text = reinterpret_cast<const char *>(bytes.data());
    const auto length = static_cast<uint32_t>(bytes.size());
    // Only the eight-byte binary magic selects the binary parser; everything else is handed to the
    // XML parser.
    const bool binary = length >= 8 && std::memcmp(text, "bplist00", 8) == 0;
    // The input is refused before libplist sees it when either plistguard check rejects it.
    if (plistguard::mayHoldNul(bytes.data(), bytes.size(), binary)
        || !plistguard::buildsWithinBounds(bytes.data(), bytes.size(), binary))
        return nullptr;
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(text, length, &root);
    else
        plist_from_xml(text, length, &root);
    // A failed parse leaves root null, which fromNode turns into null; the tree is freed once
    // fromNode has built its own objects.
    PlistPtr node(root);
    CFTypeRef value = fromNode(node.get(), 0);
    // The encoding is stored only on success, so format keeps its old contents when parsing fails.
    if (value && format)
        *format = binary ? kCFPropertyListBinaryFormat : kCFPropertyListXMLFormat;
    return value;
}

} // namespace cf
