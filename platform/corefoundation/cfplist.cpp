#include "cfplist.h"

#include "cfobject.h"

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

// Deeper nesting than any phone sends; it bounds the recursion on hostile
// input.
const int kMaxDepth = 256;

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
    CFTypeRef take()
    {
        CFTypeRef v = value;
        value = nullptr;
        return v;
    }
    CFTypeRef value;
};

plist_t toNode(CFTypeRef value, int depth);

plist_t dateNode(double time)
{
    // libplist keeps dates as 32-bit seconds and microseconds since 2001.
    if (!std::isfinite(time))
        return nullptr;
    const double seconds = std::floor(time);
    if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        return nullptr;
    const int32_t usec = std::min(999999, static_cast<int32_t>(std::lround((time - seconds) * 1e6)));
    return plist_new_date(static_cast<int32_t>(seconds), usec);
}

plist_t dictionaryNode(const DictionaryObject *d, int depth)
{
    PlistPtr node(plist_new_dict());
    for (const auto &entry : d->entries) {
        const Object *key = checked(entry.first, "CFPropertyListCreateData");
        if (key->type != StringType)
            return nullptr;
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
    default:
        return nullptr;
    }
}

CFTypeRef fromNode(plist_t node, int depth);

CFTypeRef stringValue(const char *text, size_t length)
{
    std::u16string units;
    if (!decodeUtf8(reinterpret_cast<const UInt8 *>(text), length, units))
        return nullptr;
    return adopt(new StringObject(std::move(units)));
}

CFTypeRef dictionaryValue(plist_t node, int depth)
{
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
        plist_dict_next_item(node, it, &name, &item);
        if (!item) {
            std::free(name);
            break;
        }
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
        return booleanConstant(v != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        auto *n = new NumberObject;
        n->numberType = kCFNumberSInt64Type;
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
        const char *text = plist_get_string_ptr(node, &length);
        return text ? stringValue(text, length) : nullptr;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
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

// libplist 2.2 aborts on an assertion when it meets a dictionary key that
// holds a NUL, so bytes that could make one never reach it. In XML: a NUL
// byte, or a character reference to 0. In the binary form: an ASCII (0x5N)
// or UTF-16 (0x6N) string object holding a NUL; every object is reached
// through the offset table, so scanning the table's objects is enough.
bool xmlMayHoldNul(const UInt8 *bytes, size_t length)
{
    if (std::memchr(bytes, 0, length))
        return true;
    for (size_t i = 0; i + 2 < length; ++i) {
        if (bytes[i] != '&' || bytes[i + 1] != '#')
            continue;
        size_t k = i + 2;
        const bool hex = k < length && (bytes[k] == 'x' || bytes[k] == 'X');
        k += hex;
        bool digits = false;
        bool nonZero = false;
        for (; k < length && (hex ? std::isxdigit(bytes[k]) : std::isdigit(bytes[k])); ++k) {
            digits = true;
            nonZero |= bytes[k] != '0';
        }
        if (digits && !nonZero)
            return true;
    }
    return false;
}

uint64_t bigEndian(const UInt8 *bytes, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The object at `at`: its kind (high nibble of its marker), the count of its
// characters or members, and where they start. A count of 0xF in the marker
// means the count follows as an integer object: marker 0x1N, 2^N bytes.
// False when the count does not fit before `end`.
bool objectHead(const UInt8 *bytes, size_t end, uint64_t at, int &kind, uint64_t &count, uint64_t &start)
{
    if (at >= end)
        return false;
    kind = bytes[at] >> 4;
    count = bytes[at] & 0x0f;
    start = at + 1;
    if (count == 0x0f) {
        if (start >= end || (bytes[start] >> 4) != 1 || (bytes[start] & 0x0f) > 3)
            return false;
        const size_t countSize = size_t(1) << (bytes[start] & 0x0f);
        if (end - start - 1 < countSize)
            return false;
        count = bigEndian(bytes + start + 1, countSize);
        start += 1 + countSize;
    }
    return true;
}

bool binaryMayHoldNul(const UInt8 *bytes, size_t length)
{
    // trailer, last 32 bytes: offset 6, 1 byte: size of an offset; offset 8,
    // 8 bytes: object count; offset 24, 8 bytes: offset of the offset table
    if (length < 8 + 32)
        return false;
    const UInt8 *trailer = bytes + length - 32;
    const size_t offsetSize = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    const size_t end = length - 32;
    if (offsetSize < 1 || offsetSize > 8 || table > end || objects > (end - table) / offsetSize)
        return false; // libplist refuses these itself
    // Objects lie side by side, so their strings together are no longer than
    // the file. Offsets that point into one string again and again would
    // have it scanned as often: such a file is refused instead.
    uint64_t scanned = 0;
    for (uint64_t i = 0; i < objects; ++i) {
        int kind = 0;
        uint64_t count = 0;
        uint64_t start = 0;
        if (!objectHead(bytes, end, bigEndian(bytes + table + i * offsetSize, offsetSize), kind, count, start)
            || (kind != 5 && kind != 6))
            continue;
        const uint64_t unit = kind == 5 ? 1 : 2;
        if (start > end || count > (end - start) / unit)
            continue;
        scanned += count * unit;
        if (scanned > end)
            return true;
        for (uint64_t k = 0; k < count; ++k) {
            const UInt8 *c = bytes + start + k * unit;
            if (c[0] == 0 && (unit == 1 || c[1] == 0))
                return true;
        }
    }
    return false;
}

// libplist builds a node for each reference, so an object that several
// containers name is built once for each: layers of arrays that each name
// the next layer many times turn a few hundred bytes into billions of nodes.
// When no container is named twice, every node but the top one stands for a
// reference slot of the file, so a file that would build more nodes than it
// has bytes is refused before libplist builds any. Counted from the top
// object, each object once (loops are left to libplist, which refuses them).
bool binaryBuildsPastLength(const UInt8 *bytes, size_t length)
{
    // trailer, last 32 bytes: offset 6, 1 byte: size of an offset; offset 7,
    // 1 byte: size of a reference; offset 8, 8 bytes: object count;
    // offset 16, 8 bytes: top object; offset 24, 8 bytes: offset table
    if (length < 8 + 32)
        return false;
    const UInt8 *trailer = bytes + length - 32;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    const size_t end = length - 32;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table > end
        || objects > (end - table) / offsetSize || top >= objects)
        return false; // libplist refuses these itself
    // Each object starts at its own byte before the table in a file that
    // lists none twice; the memo below stays as small as that part.
    if (objects > table)
        return true;

    // An array (0xA), set (0xC) or dictionary (0xD, keys then values): where
    // its references start and how many there are.
    const auto members = [&](uint64_t index, uint64_t &first, uint64_t &count) {
        int kind = 0;
        if (!objectHead(bytes, end, bigEndian(bytes + table + index * offsetSize, offsetSize), kind, count, first)
            || (kind != 0xA && kind != 0xC && kind != 0xD))
            return false;
        if (kind == 0xD && count > end)
            return false;
        count *= kind == 0xD ? 2 : 1;
        return first <= end && count <= (end - first) / refSize;
    };
    const uint64_t limit = end;
    std::vector<uint64_t> nodes(objects, 0); // nodes an object builds; 0: not counted yet
    std::vector<uint16_t> heights(objects, 0); // levels below an object
    std::vector<bool> open(objects, false);
    struct Walk
    {
        uint64_t index, first, count, next, nodes;
        int height;
    };
    std::vector<Walk> walks;
    // Adds a counted member to the container walked at the top of the stack;
    // false when that makes too many nodes or levels. The value reader keeps
    // no value deeper than kMaxDepth, so no deeper file is read.
    const auto add = [&](uint64_t builtNodes, int height) {
        Walk &walk = walks.back();
        walk.nodes += builtNodes;
        walk.height = std::max(walk.height, height + 1);
        return walk.nodes <= limit && static_cast<int>(walks.size()) - 1 + walk.height <= kMaxDepth;
    };
    uint64_t first = 0;
    uint64_t count = 0;
    if (!members(top, first, count))
        return false;
    open[top] = true;
    walks.push_back({top, first, count, 0, 1, 0});
    while (!walks.empty()) {
        Walk &walk = walks.back();
        if (walk.next == walk.count) {
            // A container is done: its parent, the walk below, takes its count.
            const Walk done = walk;
            nodes[done.index] = done.nodes;
            heights[done.index] = static_cast<uint16_t>(done.height);
            open[done.index] = false;
            walks.pop_back();
            if (!walks.empty() && !add(done.nodes, done.height))
                return true;
            continue;
        }
        const uint64_t child = bigEndian(bytes + walk.first + walk.next * refSize, refSize);
        ++walk.next;
        if (child >= objects || open[child])
            continue;
        if (nodes[child] == 0) {
            if (members(child, first, count)) {
                open[child] = true;
                walks.push_back({child, first, count, 0, 1, 0});
                continue;
            }
            nodes[child] = 1;
        }
        if (!add(nodes[child], heights[child]))
            return true;
    }
    return false;
}

} // namespace

bool writePropertyList(CFPropertyListRef value, CFPropertyListFormat format, std::vector<UInt8> &out)
{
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
    if (!bytes)
        return false;
    out.assign(bytes, bytes + length);
    if (format == kCFPropertyListXMLFormat)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    return true;
}

CFPropertyListRef readPropertyList(const std::vector<UInt8> &bytes, CFPropertyListFormat *format)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return nullptr;
    const char *text = reinterpret_cast<const char *>(bytes.data());
    const auto length = static_cast<uint32_t>(bytes.size());
    const bool binary = length >= 8 && std::memcmp(text, "bplist00", 8) == 0;
    if (binary ? binaryMayHoldNul(bytes.data(), bytes.size()) || binaryBuildsPastLength(bytes.data(), bytes.size())
               : xmlMayHoldNul(bytes.data(), bytes.size()))
        return nullptr;
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(text, length, &root);
    else
        plist_from_xml(text, length, &root);
    PlistPtr node(root);
    CFTypeRef value = fromNode(node.get(), 0);
    if (value && format)
        *format = binary ? kCFPropertyListBinaryFormat : kCFPropertyListXMLFormat;
    return value;
}

} // namespace cf
