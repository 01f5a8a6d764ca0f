#pragma once

#include <QString>

#include "msgdata.h"

// Made-up conversations for recovered messages whose own conversation is gone.
// A made-up chat and its one handle share one id that the container held in
// neither hash before: addressed ones count down from -1947483647 and stay above
// -2047483647, those without an address count down from -2047483647.

constexpr qint64 kMadeUpAddressedFirstId = -1947483647;
constexpr qint64 kMadeUpAddressedLastId = -2047483646;
constexpr qint64 kMadeUpUnaddressedFirstId = -2047483647;

// A made-up SMS chat with one handle for the address, both under id, held by
// the container. The caller picks an id that the container does not hold.
_MsgChat *makeSyntheticSmsChat(const MsgDataPtr &data, qint64 id, const QString &address);
