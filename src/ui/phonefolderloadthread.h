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
    // folder left out, a log whose loss shows), as rich text, one note each;
    // a load that fails puts them into its error. Read it after the thread
    // ended.
    QStringList notes() const { return m_notes; }
    // What the copy of the message database told of its log. A lost log
    // whose main file holds no message table leaves nothing to read: the
    // load then ends after the copy, with its note.
    CopiedSmsDbLog smsDbLog() const { return m_smsDbLog; }
    // Whether every live message was read into the records, before the
    // recovery, so that selecting the phone does not read them.
    bool liveMessagesRead() const { return m_liveMessagesRead; }

protected:
    void run() override;

private:
    void load();
    void noteRefusedAttachments();
    void noteDamagedRecoveryDatabase();

    // Attachment files named in the box; a phone of thousands of linked
    // pictures would otherwise fill the screen.
    static constexpr int kMaxNamedAttachments = 10;

    // A phone folder comes without a mobile country code: when every handle
    // that names a country names the same one, its code normalises the
    // address book and the numbers, so that a contact saved in national
    // form finds its handle.
    void adoptHandlesCountry();

    QDir m_phoneFolder;
    QDir m_cacheFolder;
    IOS6MessageDb *m_db;
    MsgDataPtr &m_data;
    ProgressForm *m_progress;
    QStringList m_notes;
    CopiedSmsDbLog m_smsDbLog = CopiedSmsDbLog::Present;
    bool m_liveMessagesRead = false;
};
