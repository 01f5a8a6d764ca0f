#pragma once

#include <QStringList>
#include <QThread>

#include "msgdata.h"

class AbsIOSMessageDb;
class ProgressForm;

// Reads every live message of db into data (AbsIOSMessageDb::messages with
// all chats), as selecting the source would. A failure is logged and leaves
// what was read: the selection then reads again and reports it. Gives
// whether all was read.
bool readLiveMessages(AbsIOSMessageDb *db, MsgDataPtr &data);

// Runs the whole deleted-message recovery of one source off the GUI thread:
// reads the live conversations and their messages into the source's message
// data, recovers the deleted rows of the database's schema generation into
// its recovery database, and merges what that database keeps. The live
// messages are read before the recovery, so that selecting a large source
// does not read them on the GUI thread. Reports only through the
// progress form, whose failed flag cancels the scan (what was found is kept).
// Borrows all three; the caller waits for the thread before they go.
class IOSLoadDeletedMessagesThread : public QThread
{
    Q_OBJECT

public:
    // Without scanDeletedRows, the records are only rebuilt from the
    // database and what the recovery database keeps (after a change there).
    IOSLoadDeletedMessagesThread(AbsIOSMessageDb *db, MsgDataPtr &data, ProgressForm *progress,
                                 QObject *parent = nullptr, bool scanDeletedRows = true);

    // Whether every live message that can be read was read into the data
    // (of a database damaged past its first rows, those before the damage;
    // the box at the end says so). Read it after the thread ended.
    bool liveMessagesRead() const { return m_liveMessagesRead; }

    // The box text naming MMS part files that could not be written, each
    // "path (why)"; empty when there are none.
    static QString unwrittenPartsNote(const QStringList &unwritten);

protected:
    void run() override;

private:
    AbsIOSMessageDb *db;
    MsgDataPtr &data;
    ProgressForm *progress;
    bool m_scanDeletedRows;
    bool m_liveMessagesRead = false;
    static constexpr int kMaxNamedParts = 10;
};
