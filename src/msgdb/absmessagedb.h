#pragma once

#include "absdb.h"
#include "msgdata.h"

#include <QtGlobal>

// A message database read into the shared message records. Both operations
// open the database first; they add records to the container that data points
// to and never replace the pointer.
class AbsMessageDb : public AbsDb
{
public:
    AbsMessageDb() = default;
    ~AbsMessageDb() override = default;

    // Every conversation with its participants.
    virtual void chats(MsgDataPtr &data) = 0;
    // The messages and attachments of the conversation stored under chatId by
    // chats(), or of all conversations for 0.
    virtual void messages(MsgDataPtr &data, qint64 chatId) = 0;
};
