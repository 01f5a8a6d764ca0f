#pragma once

#include <QExplicitlySharedDataPointer>
#include <QSharedData>
#include <QString>

#include <atomic>
#include <tuple>

// The columns of a message that are rarely read and the same for nearly every
// message of a phone: its service and account, its country, most of its flags.
// A message holds them in one refcounted block that the messages of equal
// values share (_MsgMessage::completeRow), so that a held message carries one
// pointer for all of them. Every value is kept whole (an int is not narrowed to
// a flag): what a reader sets is what a writer gives back.
struct MsgTraits
{
    QString service_center;
    QString subject;
    QString country;
    QString service;
    QString account;
    QString cache_roomnames;
    QString group_title;
    int version = 10;
    int error = 0;
    int is_delivered = 0;
    int is_finished = 0;
    int is_emote = 0;
    int is_empty = 0;
    int is_delayed = 0;
    int is_auto_reply = 0;
    int is_prepared = 0;
    int is_read = 0;
    int is_system_message = 0;
    int is_sent = 0;
    int has_dd_results = 0;
    int is_service_message = 0;
    int is_forward = 0;
    int was_downgraded = 0;
    int is_archive = 0;
    int cache_has_attachments = 0;
    int was_data_detected = 0;
    int was_deduplicated = 0;
    int is_audio_message = 0;
    int is_played = 0;
    int date_played = 0;
    int other_handle = -1; // row id of the second person of a system item; -1 when none
    int group_action_type = 0;
    int share_status = 0; // 0 location sharing started, other values stopped
    int share_direction = 0;
    int is_expirable = 0;
    int expire_state = 0;
    int message_action_type = 0;
    // One bit per integer column of the message read as NULL (the record and
    // its traits hold 0 there), by the column's position in the message
    // column table: a writer stores NULL again.
    quint64 nullIntegers = 0;

    // Every field, the one list that equality and the hash follow.
    auto tied() const
    {
        return std::tie(service_center, subject, country, service, account, cache_roomnames, group_title, version,
                        error, is_delivered, is_finished, is_emote, is_empty, is_delayed, is_auto_reply, is_prepared,
                        is_read, is_system_message, is_sent, has_dd_results, is_service_message, is_forward,
                        was_downgraded, is_archive, cache_has_attachments, was_data_detected, was_deduplicated,
                        is_audio_message, is_played, date_played, other_handle, group_action_type, share_status,
                        share_direction, is_expirable, expire_state, message_action_type, nullIntegers);
    }
    // A null text and an empty one differ: a writer may store NULL for the one
    // and '' for the other.
    bool operator==(const MsgTraits &other) const
    {
        return tied() == other.tied() && nullTexts() == other.nullTexts();
    }
    bool operator!=(const MsgTraits &other) const { return !(*this == other); }

private:
    // One bit per text, set where it is null.
    int nullTexts() const;
};

uint qHash(const MsgTraits &traits, uint seed = 0);

// The refcounted holder of a message's traits. A block in the process-wide set
// (pooled) is never changed, so a message that edits its traits always copies
// the block first. The set does not keep a block alive: the last message to
// let go of a pooled block takes it out of the set.
struct MsgTraitsBlock : public QSharedData
{
    MsgTraitsBlock() = default;
    explicit MsgTraitsBlock(const MsgTraits &values) : traits(values) {}
    // A copy is the copying message's own, never the set's.
    MsgTraitsBlock(const MsgTraitsBlock &other) : QSharedData(other), traits(other.traits) {}
    MsgTraitsBlock &operator=(const MsgTraitsBlock &) = delete;
    ~MsgTraitsBlock();

    std::atomic<bool> pooled{false};
    MsgTraits traits;
};

namespace MsgTraitsPool {

// The set is bounded in bytes, as a hostile file could give every message
// traits of its own, and texts of any length. A block whose texts take more
// than maxBlockTextBytes stays its message's own, and so does every block
// that would take the set past maxBytes.
constexpr int maxBlockTextBytes = 1024;
constexpr qint64 maxBytes = 4 * 1024 * 1024;

// What a block of these values costs the set: the block and its texts.
qint64 blockBytes(const MsgTraits &traits);

// The set's block of default traits, which default-constructed messages
// share. It stays in the set for the life of the process.
const QExplicitlySharedDataPointer<MsgTraitsBlock> &defaultBlock();
// The set's block equal to block, added where the bounds allow; else block.
QExplicitlySharedDataPointer<MsgTraitsBlock> shared(const QExplicitlySharedDataPointer<MsgTraitsBlock> &block);
// The number of distinct blocks the set holds, the default one included,
// and the bytes they take.
int size();
qint64 bytes();

} // namespace MsgTraitsPool
