#include "plistnode.h"

#include "plistguard.h"

#include <cstdlib>
#include <limits>

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr qint64 plistEpochUnixSeconds = 978307200;

} // namespace

void PlistHolder::release()
{
    // A borrowed node belongs to some other tree or holder, so only an owned one is freed; the
    // pointer is cleared either way so a second release does nothing.
    if (owned && node)
        plist_free(node);
    node = nullptr;
}

PlistNode::PlistNode() : m_holder(new PlistHolder(nullptr, true)) {}

PlistNode::PlistNode(plist_t node, bool owned) : m_holder(new PlistHolder(node, owned)) {}

PlistNode::PlistNode(bool value, bool owned) : PlistNode(plist_new_bool(value ? 1 : 0), owned) {}

PlistNode::PlistNode(quint64 value, bool owned) : PlistNode(plist_new_uint(value), owned) {}

PlistNode::PlistNode(double value, bool owned) : PlistNode(plist_new_real(value), owned) {}

PlistNode::PlistNode(const QByteArray &value, bool owned)
    : PlistNode(plist_new_data(value.constData(), quint64(value.size())), owned)
{
}

static plist_t newDateNode(const QDateTime &value)
{
    // libplist keeps 32-bit seconds; a date outside that range is pinned to its end.
    const qint64 seconds = value.toSecsSinceEpoch() - plistEpochUnixSeconds;
    // The offset from the 2001 epoch is clamped to int32 before narrowing; a date of 1970-01-01
    // gives -978307200, which fits, and sub-second precision is dropped since the microseconds are
    // passed as 0.
    const qint64 pinned = qBound<qint64>(std::numeric_limits<int32_t>::min(), seconds,
                                         std::numeric_limits<int32_t>::max());
    return plist_new_date(int32_t(pinned), 0);
}

PlistNode::PlistNode(const QDateTime &value, bool owned) : PlistNode(newDateNode(value), owned) {}

PlistNode::PlistNode(const QString &value, bool owned)
    : PlistNode(plist_new_string(value.toUtf8().constData()), owned)
{
}

PlistNode PlistNode::fromBytes(const QByteArray &bytes, bool owned)
{
    plist_t root = nullptr;
    // The binary reader is chosen only by the "bplist00" signature; any other non-empty bytes are
    // tried as XML.
    const bool binary = bytes.size() > 8 && bytes.startsWith("bplist00");
    // Too deep a nesting would overflow the stack in libplist, too many
    // shared references exhaust memory: such bytes never reach it.
    // libplist also aborts on a dictionary key that holds a NUL.
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    // Both guards look at the raw bytes before libplist sees them; a refused input yields a node
    // with no tree, which reads as PLIST_NONE.
    if (!plistguard::buildsWithinBounds(data, size_t(bytes.size()), binary)
        || plistguard::keyMayHoldNul(data, size_t(bytes.size()), binary))
        return PlistNode(plist_t(nullptr), owned);
    // Empty non-binary bytes leave root null, so the result is a PLIST_NONE node, the same as a
    // failed parse.
    if (binary)
        plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    else if (!bytes.isEmpty())
        plist_from_xml(bytes.constData(), uint32_t(bytes.size()), &root);
    return PlistNode(root, owned);
}

PlistNode PlistNode::newArray(bool owned)
{
    return PlistNode(plist_new_array(), owned);
}

PlistNode PlistNode::newDict(bool owned)
{
    return PlistNode(plist_new_dict(), owned);
}

PlistNode PlistNode::newKey(const QString &text, bool owned)
{
    // libplist 2.x has no type setter: setting a key value turns the node into a key.
    plist_t node = plist_new_string("");
    // The empty string node exists only to be turned into a key by this call.
    plist_set_key_val(node, text.toUtf8().constData());
    return PlistNode(node, owned);
}

PlistNode PlistNode::deepCopy(bool owned) const
{
    return PlistNode(node() ? plist_copy(node()) : plist_t(nullptr), owned);
}

plist_type PlistNode::type() const
{
    return node() ? plist_get_node_type(node()) : PLIST_NONE;
}

bool PlistNode::isBool() const { return type() == PLIST_BOOLEAN; }
bool PlistNode::isUInt() const { return type() == PLIST_UINT; }
bool PlistNode::isReal() const { return type() == PLIST_REAL; }
bool PlistNode::isString() const { return type() == PLIST_STRING; }
bool PlistNode::isArray() const { return type() == PLIST_ARRAY; }
bool PlistNode::isDict() const { return type() == PLIST_DICT; }
bool PlistNode::isDate() const { return type() == PLIST_DATE; }
bool PlistNode::isData() const { return type() == PLIST_DATA; }
bool PlistNode::isKey() const { return type() == PLIST_KEY; }
bool PlistNode::isNone() const { return type() == PLIST_NONE; }

bool PlistNode::toBool() const
{
    if (!isBool())
        return false;
    uint8_t value = 0;
    plist_get_bool_val(node(), &value);
    return value != 0;
}

quint64 PlistNode::toUInt64() const
{
    if (!isUInt())
        return 0;
    uint64_t value = 0;
    plist_get_uint_val(node(), &value);
    return value;
}

double PlistNode::toDouble() const
{
    if (!isReal())
        return 0.0;
    double value = 0.0;
    plist_get_real_val(node(), &value);
    return value;
}

QByteArray PlistNode::toByteArray() const
{
    if (!isData())
        return QByteArray();
    char *buffer = nullptr;
    uint64_t length = 0;
    plist_get_data_val(node(), &buffer, &length);
    QByteArray result;
    // A length past int's range cannot fit a QByteArray and gives an empty result; the buffer
    // libplist allocated is freed in every case.
    if (buffer && length <= uint64_t(std::numeric_limits<int>::max()))
        result = QByteArray(buffer, int(length));
    free(buffer);
    return result;
}

QDateTime PlistNode::toDateTime() const
{
    if (!isDate())
        return QDateTime();
    int32_t seconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node(), &seconds, &microseconds);
    // For example seconds 1 and microseconds 500000 give 1500 ms past the 2001 epoch, so
    // 978307201500 ms since 1970 in UTC.
    const qint64 offsetMs = qint64(seconds) * 1000 + microseconds / 1000;
    return QDateTime::fromMSecsSinceEpoch(plistEpochUnixSeconds * 1000 + offsetMs, Qt::UTC);
}

QString PlistNode::toString() const
{
    if (!isString())
        return QString();
    // Read in place up to a NUL: libplist's copying reader asserts that the
    // string holds none, and a string from outside may.
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node(), &length);
    // fromUtf8 on a plain char pointer stops at the first NUL, so anything after an embedded NUL
    // is dropped.
    return text ? QString::fromUtf8(text) : QString();
}

QString PlistNode::keyToString() const
{
    if (!isKey())
        return QString();
    char *text = nullptr;
    plist_get_key_val(node(), &text);
    const QString result = text ? QString::fromUtf8(text) : QString();
    free(text);
    return result;
}

int PlistNode::arraySize() const
{
    return isArray() ? int(plist_array_get_size(node())) : 0;
}

int PlistNode::dictSize() const
{
    return isDict() ? int(plist_dict_get_size(node())) : 0;
}

PlistNode PlistNode::arrayItem(int index) const
{
    if (index < 0 || index >= arraySize())
        return PlistNode(plist_t(nullptr), false);
    // Children come back as borrowing views (owned false): they stay valid only while this
    // container keeps them, and are never freed through the view.
    return PlistNode(plist_array_get_item(node(), uint32_t(index)), false);
}

PlistNode PlistNode::dictItem(const QString &key) const
{
    if (!isDict())
        return PlistNode(plist_t(nullptr), false);
    return PlistNode(plist_dict_get_item(node(), key.toUtf8().constData()), false);
}

QMap<QString, PlistNode> PlistNode::toMap() const
{
    QMap<QString, PlistNode> result;
    if (!isDict())
        return result;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node(), &iter);
    if (!iter)
        return result;
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node(), iter, &key, &value);
        if (!key)
            break;
        // Each value is deep-copied and owned, so the map stays usable after this node is freed or
        // changed.
        result.insert(QString::fromUtf8(key), PlistNode(value ? plist_copy(value) : plist_t(nullptr), true));
        free(key);
    }
    free(iter);
    return result;
}

plist_t PlistNode::adoptOrCopy(const PlistNode &item) const
{
    plist_t child = item.node();
    if (!child)
        return nullptr;
    // Only an owned node with no parent can move into the container; one already inside a tree, or
    // borrowed, is copied instead.
    bool adoptable = item.isOwned() && !plist_get_parent(child);
    // A root that holds this container would become its own descendant.
    for (plist_t up = node(); adoptable && up; up = plist_get_parent(up)) {
        if (up == child)
            adoptable = false;
    }
    if (!adoptable)
        return plist_copy(child);
    // The container now frees the child, so the holder must stop owning it or it would be freed
    // twice.
    item.m_holder->owned = false;
    return child;
}

void PlistNode::arrayAppend(PlistNode item)
{
    if (!isArray())
        return;
    if (plist_t child = adoptOrCopy(item))
        plist_array_append_item(node(), child);
}

void PlistNode::dictSet(const QString &key, PlistNode value)
{
    if (!isDict())
        return;
    // A null item is ignored, leaving any value already under the key in place.
    plist_t child = adoptOrCopy(value);
    if (!child)
        return;
    // Replaces and frees an earlier value under the same key.
    plist_dict_set_item(node(), key.toUtf8().constData(), child);
}

QString PlistNode::toXml() const
{
    if (isNone())
        return QString();
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node(), &xml, &length);
    // The length is narrowed to int for QString; the buffer is released with libplist's own free
    // function.
    const QString result = xml ? QString::fromUtf8(xml, int(length)) : QString();
    plist_to_xml_free(xml);
    return result;
}

QByteArray PlistNode::toBinary() const
{
    if (isNone())
        return QByteArray();
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node(), &bin, &length);
    const QByteArray result = bin ? QByteArray(bin, int(length)) : QByteArray();
    plist_to_bin_free(bin);
    return result;
}
