#pragma once

#include "msgrecords.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

class QWebView;

// Shows messages as pages of chat bubbles (bubblePageStarts) in a web view,
// answers the paging links and the attachment links (open the file, or save a
// copy) and scrolls to a chosen message, on whichever page holds it. Lives in the GUI thread; the records of
// the list belong to their MsgData, which the caller keeps alive.
class BubbleViewMgr : public QObject
{
    Q_OBJECT

public:
    explicit BubbleViewMgr(QObject *parent = nullptr);
    ~BubbleViewMgr() override;

    // Keeps the view (not owned), lets every link click reach onLinkClicked
    // and scrolls when a document has loaded.
    void setWebView(QWebView *view);
    // Renders page `page` into the view; nothing when it is out of range.
    void showPage(int page);

    int currentPage() const { return m_currentPage; }
    int pageCount() const { return m_pageCount; }

public slots:
    void showBubble(MsgMessageList smslist);
    void onLoadFinish(bool ok);
    void onLinkClicked(QUrl url);
    void firstPage();
    void previousPage();
    void nextPage();
    void lastPage();
    void scrollToPos(int ipos);

private:
    void saveAttachment(const QString &path);

    QWebView *m_view = nullptr;
    MsgMessageList m_messages;
    QVector<int> m_pageStarts;
    int m_currentPage = 0;
    int m_pageCount = 0;
    QString m_pendingAnchor;
};

// Copies source to target through a temporary file in the target's folder;
// the target is replaced only by a complete copy. Saving a file onto itself
// changes nothing and succeeds.
bool copyFileSafely(const QString &source, const QString &target);
