/*
 * Drives the web view of chat bubbles. showBubble keeps the message list and splits it into pages
 * with bubblePageStarts; every page change sets m_pendingAnchor and then showPage renders that
 * page's markup with viewFileRefs into the view. onLoadFinish scrolls to the pending anchor once
 * the document has loaded, so the anchor has to be set before showPage is called. All link clicks
 * come to onLinkClicked: the paging links move between pages, files of some suffixes go to
 * openFolderInExplorer, and any other local file is offered for saving through copyFileSafely,
 * which writes through saveFile.
 */
#include "bubbleviewmgr.h"

#include "bubblemarkup.h"
#include "datafolder.h"
#include "errorreport.h"
#include "messagebox.h"
#include "savefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

namespace {

// Suffixes (exact case) that open in their program instead of being saved.
const char *const openedSuffixes = "jpg jpeg png bmp gif mp3 mp4 mov";
// The copy reads 1 MiB at a time, so memory use stays bounded whatever the attachment's size.
constexpr qint64 copyChunkBytes = 1 << 20;

} // namespace

bool copyFileSafely(const QString &source, const QString &target)
{
    // canonicalFilePath is empty for a file that does not exist, so two missing paths never count
    // as the same file; two names of one file, even through a link, succeed without a copy.
    const QString from = QFileInfo(source).canonicalFilePath();
    if (!from.isEmpty() && from == QFileInfo(target).canonicalFilePath())
        return true;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    // The copy succeeds only when saveFile gives back an empty text.
    return saveFile(target, [&in](QIODevice &out, QString *why) {
        QByteArray chunk;
        // read returns an empty array both at the end of the file and on an error; the test after
        // the loop tells the two apart.
        while (!(chunk = in.read(copyChunkBytes)).isEmpty()) {
            // A short write fails the whole copy.
            if (out.write(chunk) != chunk.size())
                return false;
        }
        if (in.error() != QFileDevice::NoError) {
            *why = in.errorString();
            return false;
        }
        return true;
    }).isEmpty();
}

BubbleViewMgr::BubbleViewMgr(QObject *parent)
    : QObject(parent)
{
}

BubbleViewMgr::~BubbleViewMgr() = default;

void BubbleViewMgr::setWebView(QWebView *view)
{
    m_view = view;
    // The pages hold outside text: nothing in them may run.
    QWebSettings *settings = view->settings();
    settings->setAttribute(QWebSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    // With every link delegated, a click never navigates the view itself; it reaches onLinkClicked
    // instead.
    view->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
    connect(view, &QWebView::loadFinished, this, &BubbleViewMgr::onLoadFinish);
    connect(view, &QWebView::linkClicked, this, &BubbleViewMgr::onLinkClicked);
}

void BubbleViewMgr::showBubble(MsgMessageList smslist)
{
    m_messages = smslist;
    m_pageStarts = bubblePageStarts(m_messages);
    if (!m_messages.isEmpty()) {
        // A non-empty list always gives at least one page start, so the count is at least 1.
        m_pageCount = m_pageStarts.size();
        firstPage();
        return;
    }
    // With zero pages, previousPage and nextPage both return at once (0 < 2, 0 >= 0).
    m_currentPage = 0;
    m_pageCount = 0;
    if (m_view)
        m_view->setHtml(QString(), QUrl());
}

void BubbleViewMgr::onLoadFinish(bool)
{
    if (m_view)
        m_view->page()->mainFrame()->scrollToAnchor(m_pendingAnchor);
}

void BubbleViewMgr::onLinkClicked(QUrl url)
{
    const QString path = url.path();
    // Paging links are recognised by their path alone, whatever their scheme.
    if (path == QLatin1String("/pre_page")) {
        previousPage();
        return;
    }
    if (path == QLatin1String("/next_page")) {
        nextPage();
        return;
    }
    // Links that are neither paging links nor local files are ignored.
    if (!url.isLocalFile())
        return;
    const QString file = url.toLocalFile();
    const QFileInfo info(file);
    if (!info.isFile()) {
        showWarningMsg(QStringLiteral("can not find %1.").arg(file.toHtmlEscaped()));
        return;
    }
    const QStringList opened = QString::fromLatin1(openedSuffixes).split(QLatin1Char(' '));
    // The comparison keeps case, so "photo.JPG" is offered for saving rather than opened.
    if (opened.contains(info.suffix())) {
        openFolderInExplorer(file);
        return;
    }
    saveAttachment(file);
}

void BubbleViewMgr::saveAttachment(const QString &path)
{
    // The dialog proposes the attachment's own file name in the home folder.
    const QString proposed = QDir::home().absoluteFilePath(QFileInfo(path).fileName());
    const QString target = QFileDialog::getSaveFileName(nullptr, tr("IDS_SAVE_ATTACHMENT"), proposed);
    // Empty when the dialog is cancelled.
    if (target.isEmpty())
        return;
    if (copyFileSafely(path, target))
        showInfoMsg(tr("IDS_SAVE_ATTACHMENT_SUC"));
    else
        showErrorAndReport(tr("IDS_SAVE_ATTACHMENT_FILE_ERROR"));
}

void BubbleViewMgr::firstPage()
{
    m_currentPage = 1;
    m_pendingAnchor = QStringLiteral("start");
    showPage(m_currentPage);
}

void BubbleViewMgr::previousPage()
{
    if (m_currentPage < 2)
        return;
    // Going back lands at the end of the previous page, next to the message where reading left
    // off.
    m_pendingAnchor = QStringLiteral("end");
    --m_currentPage;
    showPage(m_currentPage);
}

void BubbleViewMgr::nextPage()
{
    if (m_currentPage >= m_pageCount)
        return;
    m_pendingAnchor = QStringLiteral("start");
    ++m_currentPage;
    showPage(m_currentPage);
}

void BubbleViewMgr::lastPage()
{
    m_currentPage = m_pageCount;
    m_pendingAnchor = QStringLiteral("end");
    showPage(m_currentPage);
}

void BubbleViewMgr::scrollToPos(int ipos)
{
    // Keeps bubblePageOf's precondition 0 <= index < size.
    if (ipos < 0 || ipos >= m_messages.size())
        return;
    const int page = bubblePageOf(m_pageStarts, ipos);
    m_pendingAnchor = QStringLiteral("sms_%1").arg(m_messages.at(ipos)->rowid);
    // On the page already shown no document loads, so no loadFinished would come; the view is
    // scrolled here instead.
    if (page == m_currentPage) {
        if (m_view)
            m_view->page()->mainFrame()->scrollToAnchor(m_pendingAnchor);
        return;
    }
    // Otherwise the new page loads and onLoadFinish scrolls to the anchor set above.
    m_currentPage = page;
    showPage(page);
}

void BubbleViewMgr::showPage(int page)
{
    if (page < 1 || page > m_pageCount || !m_view)
        return;
    const QString html = bubblePageMarkup(m_messages, m_pageStarts, page, viewFileRefs());
    // The trailing slash makes relative URLs resolve inside the application's folder rather than
    // in its parent.
    const QUrl base = QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    m_view->setHtml(html, base);
}
