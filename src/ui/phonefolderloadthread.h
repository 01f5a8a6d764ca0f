#pragma once

#include <QDir>
#include <QStringList>
#include <QThread>

#include "msgdata.h"
#include "phonefoldercopy.h"

class IOS6MessageDb;
class ProgressForm;

// Opens one phone folder off the GUI thread: copies its databases into the
// phone's cache folder (the phone folder itself is only read), then reads the
// live conversations and messages of the copy into the records, recovers its deleted
// messages and merges what the recovery database keeps (a phone folder's
// recovery database of earlier versions comes along with the copy). Deleted handles are
// not recovered for these phones. Reports only through the progress form,
// whose failed flag cancels the scan (what was found is kept). Borrows the
// database, the records and the form; the caller waits for the thread.
class PhoneFolderLoadThread : public QThread
{
    Q_OBJECT

public:
    PhoneFolderLoadThread(const QDir &phoneFolder, const QDir &cacheFolder, IOS6MessageDb *db, MsgDataPtr &data,
                          ProgressForm *progress, QObject *parent = nullptr);

    // What the user should know of a load that succeeded (files of the phone
    // folder left out, a log whose loss shows, a message database damaged
    // past its first rows), as rich text, one note each;
    // a load that fails puts them into its error. Read it after the thread
    // ended.
    QStringList notes() const { return m_notes; }
    // What the copy of the message database told of its log.
    CopiedSmsDbLog smsDbLog() const { return m_smsDbLog; }
    // Whether every live message was read into the records, before the
    // recovery, so that selecting the phone does not read them.
    bool liveMessagesRead() const { return m_liveMessagesRead; }
    // Why nothing of the phone folder can be read, in words: its message
    // database is a folder, not readable by this user, no database, damaged,
    // had every table in its missing log, or lacks the tables that the
    // readers of later phones read (an iOS 5 phone's). The load then ended
    // after the copy (before it, for a folder or a file not readable), with
    // a note naming the folder. Also set when the copy failed (the load's
    // error says why).
    // Empty when the database was read.
    QString unreadable() const { return m_unreadable; }

protected:
    void run() override;

private:
    void load();
    void noteRefusedAttachments();
    void noteLostLog(SqliteOutline::Rows messageRows);
    // The missing log of the phone folder's message database, as rich text.
    QString lostLogPath() const;
    // Why the copied message database cannot be read, in words; empty when
    // it has the tables of later phones.
    QString findUnreadable(const CopiedSmsDb &copied);
    // Why nothing can be read of a database whose tables all lived in its
    // missing log: the one reason a log would help.
    static QString lostTablesReason();
    // The note naming the folder and m_unreadable.
    void noteUnreadable();
    void noteDamagedRecoveryDatabase();

    // Attachment files named in the box; a phone of thousands of linked
    // pictures would otherwise fill the screen.
    static constexpr int kMaxNamedAttachments = 10;

    // A phone folder comes without a mobile country code: the country that
    // most handles name (one that no other ties) normalises the address
    // book and the numbers without a country, so that a contact saved in
    // national form finds its handle.
    void adoptHandlesCountry();

    QDir m_phoneFolder;
    QDir m_cacheFolder;
    IOS6MessageDb *m_db;
    MsgDataPtr &m_data;
    ProgressForm *m_progress;
    QStringList m_notes;
    CopiedSmsDbLog m_smsDbLog = CopiedSmsDbLog::Present;
    bool m_liveMessagesRead = false;
    QString m_unreadable;
};
