#pragma once

#include <QString>

#include "madeupchats.h"
#include "msgdata.h"

// Made-up conversations for recovered messages whose own conversation is gone.
// A made-up chat and its one handle share one id (see madeupchats.h).

// A made-up SMS chat with one handle for the address, both under id, held by
// the container. The caller picks an id that the container does not hold.
_MsgChat *makeSyntheticSmsChat(const MsgDataPtr &data, qint64 id, const QString &address);
