#include "msgtraits.h"

#include <QHash>
#include <QMutex>
#include <QSet>

int MsgTraits::nullTexts() const
{
    return int(service_center.isNull()) | int(subject.isNull()) << 1 | int(country.isNull()) << 2
        | int(service.isNull()) << 3 | int(account.isNull()) << 4 | int(cache_roomnames.isNull()) << 5
        | int(group_title.isNull()) << 6;
}

uint qHash(const MsgTraits &traits, uint seed)
{
    QtPrivate::QHashCombine combine;
    return std::apply([&](const auto &...field) {
        uint hash = seed;
        ((hash = combine(hash, field)), ...);
        return hash;
    }, traits.tied());
}

namespace {

// The UTF-16 bytes of a block's texts.
qint64 textBytes(const MsgTraits &traits)
{
    return 2
        * (qint64(traits.service_center.size()) + traits.subject.size() + traits.country.size()
           + traits.service.size() + traits.account.size() + traits.cache_roomnames.size()
           + traits.group_title.size());
}

// A block of the set, found by its values. The set holds no reference: a
// block leaves it when its last message lets go (~MsgTraitsBlock).
struct PooledBlock
{
    MsgTraitsBlock *block;

    bool operator==(const PooledBlock &other) const { return block->traits == other.block->traits; }
};

uint qHash(const PooledBlock &pooled, uint seed)
{
    return qHash(pooled.block->traits, seed);
}

struct Pool
{
    Pool()
        : defaultBlock(new MsgTraitsBlock)
    {
        defaultBlock->pooled = true;
        blocks.insert(PooledBlock{defaultBlock.data()});
        bytes = MsgTraitsPool::blockBytes(defaultBlock->traits);
    }

    // Takes block out of the set. With the mutex held.
    void forget(MsgTraitsBlock *block)
    {
        const auto found = blocks.find(PooledBlock{block});
        if (found != blocks.end() && found->block == block) {
            blocks.erase(found);
            bytes -= MsgTraitsPool::blockBytes(block->traits);
        }
        block->pooled = false;
    }

    QMutex mutex;
    // The one block the set keeps alive.
    QExplicitlySharedDataPointer<MsgTraitsBlock> defaultBlock;
    QSet<PooledBlock> blocks;
    qint64 bytes = 0;
};

Pool &pool()
{
    // Never destroyed: a message may let go of its block after static
    // destruction has begun.
    static Pool *instance = new Pool;
    return *instance;
}

// One more reference to a block of the set, unless its last one is already
// gone and it is on its way out.
bool takeReference(MsgTraitsBlock *block)
{
    int count = block->ref.loadAcquire();
    while (count > 0) {
        if (block->ref.testAndSetOrdered(count, count + 1, count))
            return true;
    }
    return false;
}

} // namespace

MsgTraitsBlock::~MsgTraitsBlock()
{
    // Only the set clears the mark of a pooled block, and only under its
    // mutex; an own block is never marked.
    if (!pooled)
        return;
    Pool &set = pool();
    QMutexLocker lock(&set.mutex);
    if (pooled)
        set.forget(this);
}

qint64 MsgTraitsPool::blockBytes(const MsgTraits &traits)
{
    // The set's hash node is about as large as a block's QString headers.
    constexpr int nodeBytes = 32;
    return qint64(sizeof(MsgTraitsBlock)) + nodeBytes + textBytes(traits);
}

const QExplicitlySharedDataPointer<MsgTraitsBlock> &MsgTraitsPool::defaultBlock()
{
    // Set once, before any other thread can see the pool, and never again.
    return pool().defaultBlock;
}

QExplicitlySharedDataPointer<MsgTraitsBlock> MsgTraitsPool::shared(
    const QExplicitlySharedDataPointer<MsgTraitsBlock> &block)
{
    if (block->pooled)
        return block;
    const MsgTraits &values = block->traits;
    const bool tooLong = textBytes(values) > maxBlockTextBytes;
    Pool &set = pool();
    QMutexLocker lock(&set.mutex);
    const auto found = set.blocks.constFind(PooledBlock{block.data()});
    if (found != set.blocks.constEnd()) {
        MsgTraitsBlock *held = found->block;
        if (takeReference(held)) {
            const QExplicitlySharedDataPointer<MsgTraitsBlock> result(held);
            held->ref.deref();
            return result;
        }
        // Its last message let go and is about to destroy it: a new block
        // takes its place.
        set.forget(held);
    }
    if (tooLong)
        return block;
    const qint64 cost = blockBytes(values);
    if (set.bytes + cost > maxBytes)
        return block;
    // A block that other messages hold too (on other threads perhaps) is not
    // marked under them: the set takes a copy. One that only the caller holds
    // joins the set as it is.
    QExplicitlySharedDataPointer<MsgTraitsBlock> pooled = block->ref.loadAcquire() == 1
        ? block
        : QExplicitlySharedDataPointer<MsgTraitsBlock>(new MsgTraitsBlock(values));
    pooled->pooled = true;
    set.blocks.insert(PooledBlock{pooled.data()});
    set.bytes += cost;
    return pooled;
}

int MsgTraitsPool::size()
{
    Pool &set = pool();
    QMutexLocker lock(&set.mutex);
    return set.blocks.size();
}

qint64 MsgTraitsPool::bytes()
{
    Pool &set = pool();
    QMutexLocker lock(&set.mutex);
    return set.bytes;
}
