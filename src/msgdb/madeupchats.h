#pragma once

#include <QtGlobal>

// Made-up conversations hold messages whose own conversation is missing:
// recovered messages whose chat is gone, and live messages that no chat joins.
// A made-up chat has an id that the container held in neither hash before:
// addressed ones count down from -1947483647 and stay above -2047483647, those
// without an address count down from -2047483647.

constexpr qint64 kMadeUpAddressedFirstId = -1947483647;
constexpr qint64 kMadeUpAddressedLastId = -2047483646;
constexpr qint64 kMadeUpUnaddressedFirstId = -2047483647;
