#pragma once

#include <QtGlobal>

#include <cstdint>
#include <utility>
#include <vector>

// An insert-only map for the lookups a run makes per message: its entries in
// one array in the order they came, found through a table of their indexes
// and hashes. No heap block per entry, and clearing or destroying it frees
// two arrays, where a node-based map frees one block per entry (a second or
// more for a few hundred thousand messages). Hash is a callable giving a
// well-mixed 32-bit hash of a key; keys equal by == must hash alike.
// References into the map hold until the next insert.
template <typename Key, typename Value, typename Hash>
class DenseMap
{
public:
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }

    Value *find(const Key &key) { return const_cast<Value *>(static_cast<const DenseMap *>(this)->find(key)); }
    const Value *find(const Key &key) const
    {
        const int at = entryOf(key, Hash()(key));
        return at < 0 ? nullptr : &m_entries[size_t(at)].second;
    }
    bool contains(const Key &key) const { return find(key) != nullptr; }
    // The value under key, or defaultValue when none.
    Value value(const Key &key, const Value &defaultValue = Value()) const
    {
        const Value *found = find(key);
        return found ? *found : defaultValue;
    }

    // The value under key, made from Value() when it was missing.
    Value &operator[](const Key &key) { return *emplace(key, Value()).first; }
    // Puts value under key unless the key is held; gives the value under key
    // and whether it was put there.
    std::pair<Value *, bool> emplace(const Key &key, Value value)
    {
        const quint32 hash = Hash()(key);
        const int at = entryOf(key, hash);
        if (at >= 0)
            return {&m_entries[size_t(at)].second, false};
        if ((m_entries.size() + 1) * 4 > m_slots.size() * 3)
            grow();
        m_entries.emplace_back(key, std::move(value));
        place(hash, quint32(m_entries.size()));
        return {&m_entries.back().second, true};
    }
    // Puts value under key, replacing what was there.
    void insert(const Key &key, Value value)
    {
        auto put = emplace(key, value);
        if (!put.second)
            *put.first = std::move(value);
    }

    void clear()
    {
        std::vector<std::pair<Key, Value>>().swap(m_entries);
        std::vector<quint64>().swap(m_slots);
    }

private:
    // A slot holds the hash in its high half and the entry's index plus one in
    // its low half; 0 is a free slot. The load stays at most 3/4, so every
    // probe meets a free slot.
    int entryOf(const Key &key, quint32 hash) const
    {
        if (m_slots.empty())
            return -1;
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const quint64 slot = m_slots[i];
            if (slot == 0)
                return -1;
            const int at = int(quint32(slot)) - 1;
            if (quint32(slot >> 32) == hash && m_entries[size_t(at)].first == key)
                return at;
        }
    }

    void place(quint32 hash, quint32 indexPlusOne)
    {
        const size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        while (m_slots[i] != 0)
            i = (i + 1) & mask;
        m_slots[i] = (quint64(hash) << 32) | indexPlusOne;
    }

    void grow()
    {
        std::vector<quint64> old(m_slots.empty() ? 16 : m_slots.size() * 2, 0);
        old.swap(m_slots);
        for (const quint64 slot : old) {
            if (slot != 0)
                place(quint32(slot >> 32), quint32(slot));
        }
        if (m_entries.capacity() < m_slots.size() * 3 / 4)
            m_entries.reserve(m_slots.size() * 3 / 4);
    }

    std::vector<std::pair<Key, Value>> m_entries;
    std::vector<quint64> m_slots;
};

// Mixes a 64-bit value (a row id, an address) into a 32-bit hash whose low
// bits differ for values that differ anywhere.
inline quint32 mixedHash(quint64 value)
{
    value ^= value >> 33;
    value *= Q_UINT64_C(0xff51afd7ed558ccd);
    value ^= value >> 33;
    value *= Q_UINT64_C(0xc4ceb9fe1a85ec53);
    value ^= value >> 33;
    return quint32(value);
}

struct IntegerHash
{
    quint32 operator()(qint64 value) const { return mixedHash(quint64(value)); }
    quint32 operator()(const void *pointer) const { return mixedHash(quint64(quintptr(pointer))); }
};
