#pragma once

#include <QThread>

#include "msgdata.h"

class AbsIOSMessageDb;
class ProgressForm;

// Runs the whole deleted-message recovery of one source off the GUI thread:
// reads the live conversations into the source's message data, recovers the
// deleted rows of the database's schema generation into its recovery
// database, and merges what that database keeps. Reports only through the
// progress form, whose failed flag cancels the scan (what was found is kept).
// Borrows all three; the caller waits for the thread before they go.
class IOSLoadDeletedMessagesThread : public QThread
{
    Q_OBJECT

public:
    IOSLoadDeletedMessagesThread(AbsIOSMessageDb *db, MsgDataPtr &data, ProgressForm *progress,
                                 QObject *parent = nullptr);

protected:
    void run() override;

private:
    AbsIOSMessageDb *db;
    MsgDataPtr &data;
    ProgressForm *progress;
};
