#pragma once

#include "exportformats.h"
#include "msgrecords.h"

#include <QString>
#include <QThread>

#include <functional>

class ProgressForm;

// The worker that writes a list of messages to an export file or folder:
// format 0 text, 1 CSV, 2 a PDF per conversation, 3 an HTML page per
// conversation (with "files" and "emoji"), 4 a message-database folder. It
// reports progress after every message, checks the form's cancel flag before
// each one, and ends with the count exported, an error, or silently on
// cancel. A database export's count names apart what it left out: messages
// held already, system items; every export names the attachment files it
// did not read or copy. A failed or cancelled run removes only what it created and leaves
// every earlier file as it was. One run at a time writes into a folder: a
// run started while another writes there ends with an error and writes
// nothing. A conversation whose PDF reaches the size limit goes on in
// "<name> part 2.pdf", "<name> part 3.pdf", ...
class ExportMessagesThread : public QThread
{
public:
    ExportMessagesThread(MsgMessageList messages, QString outPath, unsigned int format, ProgressForm *progress,
        QObject *parent = nullptr);
    ~ExportMessagesThread() override;
    // Where PDF files are cut; set before start() (tests lower it).
    void setPdfSizeLimits(const PdfSizeLimits &limits) { m_pdfLimits = limits; }
    // Called in the worker before each message, with its number from 1,
    // ahead of the cancel test; set before start() (tests hold the run).
    void setBeforeMessageHook(std::function<void(int)> hook) { m_beforeMessage = std::move(hook); }

protected:
    void run() override;

private:
    void exportAll();

    MsgMessageList m_messages;
    QString m_outPath;
    unsigned int m_format;
    ProgressForm *m_progress;
    PdfSizeLimits m_pdfLimits;
    std::function<void(int)> m_beforeMessage;
};

// The messages of each conversation (chats sharing a chat_identifier, compared
// without case; messages without chat form one more) as one contiguous run in
// message order; the conversations ascending by their newest last date, the
// one without chat first, ties by the case-folded identifier.
void sortByConversation(MsgMessageList &messages);
// The page name of the conversation of a message, without suffix.
QString conversationFileBaseName(const _MsgMessage *message);
