#pragma once

#include "msgdata.h"

#include <QList>
#include <QVector>

#include <atomic>

class AbsMessageDb;

// How many live messages the loaded sources keep in memory, and the two
// worker-side steps of keeping to it: reading a source's messages so that a
// cancel stops the read at once, and giving messages back. The main window
// decides when (mainwindowheld.cpp); this file decides what.
namespace HeldMessages {

// A held live message costs about 400 bytes with the records of its source
// (its record, its text, its places in the rowid tables; the rare columns
// and attributedBody frames are shared). Past 400 MB of them the sources
// used longest ago give theirs back, and read them again when they are
// shown: three phones of 300,000 messages stay held.
constexpr qint64 heldMessageBytes = 400;
constexpr qint64 keptLiveMessageBytes = 400LL * 1000 * 1000;
constexpr int keptLiveMessages = int(keptLiveMessageBytes / heldMessageBytes);

struct Source
{
    qint64 liveMessages = 0;
    // Larger is more recent.
    quint64 lastUse = 0;
    // Shown, chosen, or in a worker's or a road's hands: never given back.
    bool spared = false;
};

// The indexes of the sources that give their live messages back: the unspared
// ones used longest ago first (ties in list order), until all of them together
// hold at most `kept`. Spared sources count towards the total.
QList<int> sourcesToGiveBack(const QVector<Source> &sources, qint64 kept);

// Reads the live messages of `chatIds` (every chat for an empty list) into
// `data`; rows already held are kept, not read twice. Stops within a few SQL
// steps once `cancelled` is set, keeping what was read. Throws what the
// reader throws; a stop throws too.
void readMessages(AbsMessageDb &database, MsgDataPtr &data, const QList<qint64> &chatIds,
                  const std::atomic<bool> &cancelled);

// Destroys the live messages of each container and hands their memory back
// to the system. Nothing else may use the records meanwhile.
void giveBack(const QList<MsgDataPtr> &records);

} // namespace HeldMessages
