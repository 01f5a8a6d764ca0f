#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSharedPointer>
#include <QString>

#include <plist/plist.h>

// The shared record behind PlistNode handles: a libplist node and whether the
// handles own it. An owned node is freed, with everything under it, when the
// last handle goes.
class PlistHolder
{
public:
    PlistHolder(plist_t node, bool owned) : node(node), owned(owned) {}
    ~PlistHolder() { release(); }
    PlistHolder(const PlistHolder &) = delete;
    PlistHolder &operator=(const PlistHolder &) = delete;

    // Frees the node when owned; an unowned node belongs to its container.
    void release();

    plist_t node = nullptr;
    bool owned = true;
};

// A value handle on one property-list node. Copies share one holder. Typed
// reads answer a neutral default (false, 0, empty, invalid date, a node of no
// type) when the node is of another type or missing; nothing throws.
// Items reached through arrayItem/dictItem belong to their container and must
// not outlive the root that owns it. A node handed to arrayAppend/dictSet
// passes to that container.
class PlistNode
{
public:
    PlistNode();
    PlistNode(plist_t node, bool owned);
    explicit PlistNode(bool value, bool owned = true);
    explicit PlistNode(quint64 value, bool owned = true);
    explicit PlistNode(double value, bool owned = true);
    explicit PlistNode(const QByteArray &value, bool owned = true);
    // Whole seconds since 2001-01-01 UTC; the fraction is dropped.
    explicit PlistNode(const QDateTime &value, bool owned = true);
    explicit PlistNode(const QString &value, bool owned = true);
    // A string literal would otherwise quietly become a boolean node.
    PlistNode(const char *, bool = true) = delete;

    // Binary when longer than 8 bytes and starting "bplist00", else XML. Bytes
    // that do not parse give a node of no type.
    static PlistNode fromBytes(const QByteArray &bytes, bool owned = true);
    static PlistNode newArray(bool owned = true);
    static PlistNode newDict(bool owned = true);
    static PlistNode newKey(const QString &text, bool owned = true);
    PlistNode deepCopy(bool owned = true) const;

    plist_t node() const { return m_holder->node; }
    bool isOwned() const { return m_holder->owned; }

    bool isBool() const;
    bool isUInt() const;
    bool isReal() const;
    bool isString() const;
    bool isArray() const;
    bool isDict() const;
    bool isDate() const;
    bool isData() const;
    bool isKey() const;
    bool isNone() const;

    bool toBool() const;
    quint64 toUInt64() const;
    double toDouble() const;
    QByteArray toByteArray() const;
    QDateTime toDateTime() const;
    QString toString() const;
    QString keyToString() const;
    int arraySize() const;
    int dictSize() const;

    PlistNode arrayItem(int index) const;
    PlistNode dictItem(const QString &key) const;
    // Deep copies of the entries, owned by their handles.
    QMap<QString, PlistNode> toMap() const;

    // The item's node moves into this array/dictionary when its handle owns a
    // free-standing root; any other node (one that already sits in a tree, or
    // this container's own root) is copied instead, so no node gets two parents.
    void arrayAppend(PlistNode item);
    void dictSet(const QString &key, PlistNode value);

    QString toXml() const;
    QByteArray toBinary() const;

private:
    plist_type type() const;
    plist_t adoptOrCopy(const PlistNode &item) const;

    QSharedPointer<PlistHolder> m_holder;
};
