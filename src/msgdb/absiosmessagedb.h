#pragma once

#include "absmessagedb.h"

#include <QString>

// A phone's sms.db of one schema generation: 5 (the iOS 5 tables) or 6 (iOS 6
// and later: chat, handle, message, attachment and their join tables).
class AbsIOSMessageDb : public AbsMessageDb
{
public:
    AbsIOSMessageDb() = default;
    ~AbsIOSMessageDb() override = default;

    // The generation the object reads, 5 or 6; answered without the file.
    virtual int iosVersion() const = 0;

    // The generation of the sms.db at path: 6 when it has the tables chat,
    // handle, chat_handle_join, message and chat_message_join (names compared
    // exactly), else 5. Opens the file read-only and changes nothing; throws
    // std::runtime_error when it is missing or no SQLite database.
    static int schemaVersion(const QString &path);
};
