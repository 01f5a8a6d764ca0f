#pragma once

#include "messagecolumns.h"
#include "msgtraits.h"

#include <limits>

// Traits that no reader gives by default: flags outside 0 and 1, integers
// negative or at the ends of their range, texts beyond ASCII. No two values
// are equal, so a column read into the wrong field shows.
inline MsgTraits unusualTraits()
{
    MsgTraits t;
    t.service_center = QStringLiteral("+15550100");
    t.subject = QString::fromUtf8("Re: caf\u00e9 \u2603");
    t.country = QStringLiteral("de");
    t.service = QStringLiteral("Courier");
    t.account = QStringLiteral("e:someone@example.com");
    t.cache_roomnames = QStringLiteral("chat123456789");
    t.group_title = QString::fromUtf8("Team \u2714");
    t.version = -10;
    t.error = std::numeric_limits<int>::max();
    t.is_delivered = 2;
    t.is_finished = -1;
    t.is_emote = 3;
    t.is_empty = 255;
    t.is_delayed = 256;
    t.is_auto_reply = -2;
    t.is_prepared = 4;
    t.is_read = 5;
    t.is_system_message = 6;
    t.is_sent = 7;
    t.has_dd_results = 8;
    t.is_service_message = 9;
    t.is_forward = 11;
    t.was_downgraded = 12;
    t.is_archive = 13;
    t.cache_has_attachments = 14;
    t.was_data_detected = 15;
    t.was_deduplicated = 16;
    t.is_audio_message = 17;
    t.is_played = 18;
    t.date_played = 700000000;
    t.other_handle = 19;
    t.group_action_type = std::numeric_limits<int>::min();
    t.share_status = 20;
    t.share_direction = -21;
    t.is_expirable = 22;
    t.expire_state = 65536;
    t.message_action_type = 1000000;
    return t;
}

// Empty when the traits hold the same values; else the first column whose
// values differ, with both, or a word that they differ where no column reads
// the field. A null text equals an empty one: a writer stores NULL for both
// or '' for both, as the column asks.
inline QString traitDifference(const MsgTraits &found, const MsgTraits &expected)
{
    if (found.tied() == expected.tied())
        return QString();
    _MsgMessage a, b;
    a.editTraits() = found;
    b.editTraits() = expected;
    for (const MessageColumn &column : MessageColumns::all()) {
        const QVariant x = column.get(a), y = column.get(b);
        if (x != y)
            return QString("%1: %2, expected %3").arg(QString::fromLatin1(column.name), x.toString(), y.toString());
    }
    return QStringLiteral("a field that no column reads differs");
}
