#pragma once

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>

// A map from a 64-bit row id to a borrowed pointer, held in one flat array of
// (key, pointer) slots: 20 to 40 bytes per entry instead of a heap node each,
// for the hundreds of thousands of messages a phone holds. Every key value is
// allowed and nothing pointed to is owned. Iteration follows slot order, and
// erasing through an iterator neither skips nor repeats an entry of the walk.
template <typename T>
class RowidHash
{
    struct Slot
    {
        qint64 key;
        T *value;
    };

    // Marks a free slot. The one entry whose key is this value lives in
    // m_vacantKeyEntry instead, so no key is refused.
    static constexpr qint64 kVacant = std::numeric_limits<qint64>::min();
    static constexpr int kMinBits = 3;

    // Open addressing with linear probing stays fast up to about this load;
    // growing by doubling keeps the average between 16/0.8 and 16/0.4 bytes.
    static qint64 maxFill(qint64 capacity) { return capacity * 4 / 5; }

    template <bool IsConst>
    class Iterator
    {
        using Table = typename std::conditional<IsConst, const RowidHash, RowidHash>::type;
        friend class RowidHash;
        template <bool>
        friend class Iterator;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T *;
        using difference_type = std::ptrdiff_t;
        using pointer = typename std::conditional<IsConst, T *const *, T **>::type;
        using reference = typename std::conditional<IsConst, T *const &, T *&>::type;

        Iterator() = default;
        // An iterator converts to a const_iterator, not back.
        template <bool OtherConst, typename = typename std::enable_if<IsConst && !OtherConst>::type>
        Iterator(const Iterator<OtherConst> &other)
            : m_table(other.m_table), m_start(other.m_start), m_pos(other.m_pos)
        {
        }

        const qint64 &key() const { return entry().key; }
        reference value() const { return entry().value; }
        reference operator*() const { return entry().value; }

        Iterator &operator++()
        {
            m_pos = m_table->nextOccupied(m_start, m_pos + 1);
            if (m_pos == m_table->endPos())
                m_start = 0;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }

        bool operator==(const Iterator &other) const
        {
            return m_table == other.m_table && m_start == other.m_start && m_pos == other.m_pos;
        }
        bool operator!=(const Iterator &other) const { return !(*this == other); }

    private:
        Iterator(Table *table, int start, int pos) : m_table(table), m_start(start), m_pos(pos)
        {
            if (m_pos == m_table->endPos())
                m_start = 0;
        }

        typename std::conditional<IsConst, const Slot &, Slot &>::type entry() const
        {
            return m_table->slotAt(m_start, m_pos);
        }

        Table *m_table = nullptr;
        // A walk starts at a free slot and wraps round the array, so no run of
        // full slots spans its ends and the backward shift of an erase only
        // ever moves entries the walk has not reached yet.
        int m_start = 0;
        // 0 to capacity-1: the slots from m_start on; capacity: the entry keyed
        // kVacant; capacity+1: the end.
        int m_pos = 0;
    };

public:
    using key_type = qint64;
    using mapped_type = T *;
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    // Walks the keys in the order iteration gives the values.
    class key_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = qint64;
        using difference_type = std::ptrdiff_t;
        using pointer = const qint64 *;
        using reference = const qint64 &;

        key_iterator() = default;
        explicit key_iterator(const_iterator it) : m_it(it) {}
        reference operator*() const { return m_it.key(); }
        key_iterator &operator++()
        {
            ++m_it;
            return *this;
        }
        key_iterator operator++(int)
        {
            key_iterator before = *this;
            ++m_it;
            return before;
        }
        bool operator==(const key_iterator &other) const { return m_it == other.m_it; }
        bool operator!=(const key_iterator &other) const { return m_it != other.m_it; }

    private:
        const_iterator m_it;
    };

    RowidHash() = default;
    RowidHash(const RowidHash &other) { *this = other; }
    RowidHash(RowidHash &&other) noexcept { swap(other); }
    RowidHash &operator=(const RowidHash &other)
    {
        if (this == &other)
            return *this;
        std::unique_ptr<Slot[]> copied;
        if (other.m_slots) {
            copied.reset(new Slot[size_t(other.capacity())]);
            std::copy(other.m_slots.get(), other.m_slots.get() + other.capacity(), copied.get());
        }
        m_slots = std::move(copied);
        m_bits = other.m_bits;
        m_slotsUsed = other.m_slotsUsed;
        m_hasVacantKey = other.m_hasVacantKey;
        m_vacantKeyEntry = other.m_vacantKeyEntry;
        return *this;
    }
    RowidHash &operator=(RowidHash &&other) noexcept
    {
        RowidHash moved(std::move(other));
        swap(moved);
        return *this;
    }

    void swap(RowidHash &other) noexcept
    {
        std::swap(m_slots, other.m_slots);
        std::swap(m_bits, other.m_bits);
        std::swap(m_slotsUsed, other.m_slotsUsed);
        std::swap(m_hasVacantKey, other.m_hasVacantKey);
        std::swap(m_vacantKeyEntry, other.m_vacantKeyEntry);
    }

    int size() const { return m_slotsUsed + (m_hasVacantKey ? 1 : 0); }
    int count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    // Slots in the array; 0 before the first insert and after clear().
    int capacity() const { return m_slots ? 1 << m_bits : 0; }

    // Puts value under key, replacing what was there.
    void insert(qint64 key, T *value)
    {
        if (key == kVacant) {
            m_hasVacantKey = true;
            m_vacantKeyEntry.value = value;
            return;
        }
        const int found = slotOf(key);
        if (found >= 0) {
            m_slots[found].value = value;
            return;
        }
        if (!m_slots || m_slotsUsed + 1 > maxFill(capacity()))
            rehash(m_slots ? m_bits + 1 : kMinBits);
        place(key, value);
        ++m_slotsUsed;
    }

    // defaultValue when key is not held.
    T *value(qint64 key, T *defaultValue = nullptr) const
    {
        if (key == kVacant)
            return m_hasVacantKey ? m_vacantKeyEntry.value : defaultValue;
        const int found = slotOf(key);
        return found >= 0 ? m_slots[found].value : defaultValue;
    }

    bool contains(qint64 key) const { return key == kVacant ? m_hasVacantKey : slotOf(key) >= 0; }

    // How many entries went: 0 or 1.
    int remove(qint64 key)
    {
        if (key == kVacant) {
            const bool had = m_hasVacantKey;
            m_hasVacantKey = false;
            m_vacantKeyEntry.value = nullptr;
            return had ? 1 : 0;
        }
        const int found = slotOf(key);
        if (found < 0)
            return 0;
        vacate(found);
        return 1;
    }

    // The value that was under key (null when none), which is no longer held.
    T *take(qint64 key)
    {
        T *taken = value(key);
        remove(key);
        return taken;
    }

    // Frees the array too.
    void clear()
    {
        m_slots.reset();
        m_bits = 0;
        m_slotsUsed = 0;
        m_hasVacantKey = false;
        m_vacantKeyEntry.value = nullptr;
    }

    // Makes room for n entries without growing on the way.
    void reserve(int n)
    {
        const int bits = bitsFor(n);
        if (bits > (m_slots ? m_bits : -1))
            rehash(bits);
    }

    // Shrinks the array to the smallest that holds the entries; frees it when
    // none are left in it.
    void squeeze()
    {
        if (!m_slots)
            return;
        if (m_slotsUsed == 0) {
            m_slots.reset();
            m_bits = 0;
            return;
        }
        const int bits = bitsFor(m_slotsUsed);
        if (bits < m_bits)
            rehash(bits);
    }

    QList<qint64> keys() const
    {
        QList<qint64> list;
        list.reserve(size());
        for (auto it = cbegin(); it != cend(); ++it)
            list.append(it.key());
        return list;
    }

    QList<T *> values() const
    {
        QList<T *> list;
        list.reserve(size());
        for (auto it = cbegin(); it != cend(); ++it)
            list.append(it.value());
        return list;
    }

    iterator begin()
    {
        const int start = walkStart();
        return iterator(this, start, nextOccupied(start, 0));
    }
    iterator end() { return iterator(this, 0, endPos()); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    const_iterator cbegin() const
    {
        const int start = walkStart();
        return const_iterator(this, start, nextOccupied(start, 0));
    }
    const_iterator cend() const { return const_iterator(this, 0, endPos()); }
    const_iterator constBegin() const { return cbegin(); }
    const_iterator constEnd() const { return cend(); }
    key_iterator keyBegin() const { return key_iterator(cbegin()); }
    key_iterator keyEnd() const { return key_iterator(cend()); }

    iterator find(qint64 key) { return iterator(this, walkStart(), positionOf(key)); }
    const_iterator find(qint64 key) const { return constFind(key); }
    const_iterator constFind(qint64 key) const { return const_iterator(this, walkStart(), positionOf(key)); }

    // Removes the entry at it and returns the iterator to the entry after it,
    // in the order the walk that produced it gives.
    iterator erase(iterator it)
    {
        if (it.m_pos == capacity()) {
            m_hasVacantKey = false;
            m_vacantKeyEntry.value = nullptr;
        } else {
            const int slot = (it.m_start + it.m_pos) & mask();
            vacate(slot);
            // An entry from further on in the run may have moved into the slot.
            if (m_slots[slot].key != kVacant)
                return it;
        }
        return ++it;
    }

    // The slot a key's probe starts at in the current array; tests use it to
    // build keys that collide.
    int homeSlot(qint64 key) const { return m_slots ? homeOf(key) : -1; }

private:
    int mask() const { return capacity() - 1; }
    int endPos() const { return capacity() + 1; }

    // Fibonacci hashing: the top bits of key times 2^64 / golden ratio. Row ids
    // that follow one another land evenly apart, so runs stay short.
    int homeOf(qint64 key) const
    {
        return int((quint64(key) * Q_UINT64_C(0x9E3779B97F4A7C15)) >> (64 - m_bits));
    }

    static int bitsFor(int n)
    {
        int bits = kMinBits;
        while (n > maxFill(qint64(1) << bits))
            ++bits;
        return bits;
    }

    // The slot holding key (never kVacant), or -1. The load stays below 1, so
    // every probe meets a free slot.
    int slotOf(qint64 key) const
    {
        if (!m_slots)
            return -1;
        const int m = mask();
        for (int i = homeOf(key);; i = (i + 1) & m) {
            if (m_slots[i].key == key)
                return i;
            if (m_slots[i].key == kVacant)
                return -1;
        }
    }

    // key is not held and there is a free slot.
    void place(qint64 key, T *value)
    {
        const int m = mask();
        int i = homeOf(key);
        while (m_slots[i].key != kVacant)
            i = (i + 1) & m;
        m_slots[i] = Slot{key, value};
    }

    void rehash(int bits)
    {
        std::unique_ptr<Slot[]> old = std::move(m_slots);
        const int oldCapacity = old ? 1 << m_bits : 0;
        m_bits = bits;
        m_slots.reset(new Slot[size_t(1) << bits]);
        std::fill(m_slots.get(), m_slots.get() + capacity(), Slot{kVacant, nullptr});
        for (int i = 0; i < oldCapacity; ++i) {
            if (old[i].key != kVacant)
                place(old[i].key, old[i].value);
        }
    }

    // Backward-shift deletion: each later entry of the run whose home lies at
    // or before the hole moves into it, so lookups need no tombstones.
    void vacate(int slot)
    {
        const int m = mask();
        int hole = slot;
        for (int i = (slot + 1) & m; m_slots[i].key != kVacant; i = (i + 1) & m) {
            const int home = homeOf(m_slots[i].key);
            if (((i - home) & m) >= ((i - hole) & m)) {
                m_slots[hole] = m_slots[i];
                hole = i;
            }
        }
        m_slots[hole] = Slot{kVacant, nullptr};
        --m_slotsUsed;
    }

    // The first free slot; the load stays below 1, so there is one.
    int walkStart() const
    {
        int i = 0;
        while (m_slots && m_slots[i].key != kVacant)
            ++i;
        return i;
    }

    // The first walk position from pos on that holds an entry, or endPos().
    int nextOccupied(int start, int pos) const
    {
        const int cap = capacity();
        const int m = mask();
        for (; pos < cap; ++pos) {
            if (m_slots[(start + pos) & m].key != kVacant)
                return pos;
        }
        if (pos == cap && !m_hasVacantKey)
            ++pos;
        return pos;
    }

    int positionOf(qint64 key) const
    {
        if (key == kVacant)
            return m_hasVacantKey ? capacity() : endPos();
        const int found = slotOf(key);
        return found < 0 ? endPos() : (found - walkStart()) & mask();
    }

    const Slot &slotAt(int start, int pos) const
    {
        return pos == capacity() ? m_vacantKeyEntry : m_slots[(start + pos) & mask()];
    }
    Slot &slotAt(int start, int pos)
    {
        return pos == capacity() ? m_vacantKeyEntry : m_slots[(start + pos) & mask()];
    }

    std::unique_ptr<Slot[]> m_slots;
    int m_bits = 0; // capacity is 1 << m_bits while m_slots is set
    int m_slotsUsed = 0;
    bool m_hasVacantKey = false;
    Slot m_vacantKeyEntry{kVacant, nullptr};
};
