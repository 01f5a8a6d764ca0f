#pragma once

#include "msgrecords.h"
#include "stablesort.h"

// The orders in which messages, chat groups and records are shown, exported and
// merged. Sort with stableSort() only: these predicates are not strict weak
// orders.

// Live messages stored close together (keys at most 20 apart, dates at most 120
// seconds apart) keep the database's order by key; all others, and every
// recovered message or one with a key of 0 or less, go by date.
bool messageLessThan(const _MsgMessage *a, const _MsgMessage *b);
// The negation of messageLessThan(a, b): the descending order.
bool messageGreaterThan(const _MsgMessage *a, const _MsgMessage *b);
// Newest group first: a.last >= b.last.
bool chatGroupLessThan(const ChatGroup &a, const ChatGroup &b);

// Ascending row ids, for any of the four records:
// stableSort(list, rowidLessThan<_MsgAttachment>).
template <typename Record>
bool rowidLessThan(const Record *a, const Record *b)
{
    return a->rowid < b->rowid;
}
