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

// A block of the set, found by its values.
struct PooledBlock
{
    QExplicitlySharedDataPointer<MsgTraitsBlock> block;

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
        blocks.insert(PooledBlock{defaultBlock});
    }

    QMutex mutex;
    QExplicitlySharedDataPointer<MsgTraitsBlock> defaultBlock;
    QSet<PooledBlock> blocks;
};

Pool &pool()
{
    static Pool instance;
    return instance;
}

} // namespace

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
    Pool &set = pool();
    QMutexLocker lock(&set.mutex);
    const auto found = set.blocks.constFind(PooledBlock{block});
    if (found != set.blocks.constEnd())
        return found->block;
    if (set.blocks.size() >= maxBlocks)
        return block;
    // A copy of the set's own rather than the block given marked: other
    // messages, on other threads too, may hold that one.
    QExplicitlySharedDataPointer<MsgTraitsBlock> own(new MsgTraitsBlock(block->traits));
    own->pooled = true;
    set.blocks.insert(PooledBlock{own});
    return own;
}

int MsgTraitsPool::size()
{
    Pool &set = pool();
    QMutexLocker lock(&set.mutex);
    return set.blocks.size();
}
