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

    // How SQLite takes the sms.db at path when it reads the schema, as every
    // reader does first: read, no database there, or damaged (a file shorter
    // than its header says, a malformed schema). Read-only; a file without
    // its log is read as it lies, making no log index beside it. Never
    // throws: a file that cannot be opened counts as read, so that the
    // reader reports it in its own terms.
    enum class SchemaRead
    {
        Read,
        NotADatabase,
        Damaged,
    };
    static SchemaRead readSchema(const QString &path);
};
