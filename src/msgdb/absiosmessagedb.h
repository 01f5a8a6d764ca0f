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

    // How the sms.db at path can be read, as every reader first reads it:
    // read, or why not. What stands at the path is judged first (readEntry),
    // then its bytes: an empty file or one that is no SQLite database, one
    // that SQLite finds damaged (shorter than its header says, a malformed
    // schema), one without the tables of either generation. Read-only; a
    // file without its log is read as it lies, making no log index beside
    // it. Never throws: a file that cannot be opened otherwise counts as
    // read, so that the reader reports it in its own terms.
    enum class SchemaRead
    {
        Read,
        NotADatabase,
        Damaged,
        NoMessageTables,
        Folder,
        NotReadable,
        // A pipe, a socket or a device.
        NotAFile,
        // A link; whoever may read one judges where it leads.
        Link,
    };
    static SchemaRead readSchema(const QString &path);
    // What stands at path, a link not followed, when it keeps the file from
    // being read at all: a folder, a pipe, socket or device, or a file (or a
    // folder on its way) this user may not read; a link is answered as Link
    // (readSchema reads through it). Read otherwise, a missing file too.
    // Opens nothing but to try the read right, and reads no byte.
    static SchemaRead readEntry(const QString &path);
    // The answer in words, as the boxes name a source's message database
    // ("its message database is damaged"); empty for Read.
    static QString unreadableReason(SchemaRead read);
};
