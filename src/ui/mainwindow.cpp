#include "mainwindow.h"

#include "appsettings.h"
#include "datafolder.h"
#include "errorreport.h"
#include "ios6messagedb.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "messagebox.h"
#include "messagetextdelegate.h"
#include "msgorder.h"
#include "phonefoldercopy.h"
#include "phonefolderloadthread.h"
#include "productinfo.h"
#include "progressform.h"
#include "sourcenodes.h"
#include "ui_mainwindow.h"
#include "uiresources.h"
#include "updatecheck.h"

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPersistentModelIndex>

#include <exception>

namespace {

const char kStampFileName[] = "last-check-version-time";
const char kAdvFileName[] = "last-adv";

quint32 secondsNow()
{
    return quint32(QDateTime::currentSecsSinceEpoch());
}

QString stateFilePath(const char *name)
{
    return appDataDir().absoluteFilePath(QString::fromLatin1(name));
}

void writeStateFile(const char *name, const QByteArray &bytes)
{
    QFile file(stateFilePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , bubbleView(this)
{
    initUiResources();
    network = new QNetworkAccessManager(this);
    ui->setupUi(this);
    // A chat's name comes from the database: shown as it stands, never as markup.
    ui->lbChatName->setTextFormat(Qt::PlainText);
    setStyleSheet(appStyleSheet());
    setWindowTitle(productTitle());

    connect(ui->treeViewDS, &MyTreeView::onSelectionChanged, this, &MainWindow::onMainTreeSelected);
    connect(ui->treeViewDS, &MyTreeView::createContextMenu, this, &MainWindow::onMainTreeContextMenu);
    connect(ui->treeViewSMS, &MyTreeView::onSelectionChanged, this, &MainWindow::onSMSItemSelected);
    connect(ui->treeViewSMS, &MyTreeView::createContextMenu, this, &MainWindow::onSMSContextMenu);
    connect(ui->btnSearchHandle, &QToolButton::pressed, this, &MainWindow::searchCotnact);
    connect(ui->txtHandleKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchCotnact);
    connect(ui->btnSearchSMS, &QToolButton::pressed, this, &MainWindow::searchMessages);
    connect(ui->txtSMSKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchMessages);
    connect(ui->raShowAllMsg, &QRadioButton::toggled, this, &MainWindow::raShowMsgSetChecked);
    connect(ui->raShowNoneDel, &QRadioButton::toggled, this, &MainWindow::raShowMsgSetChecked);
    connect(ui->raShowOnlyDel, &QRadioButton::toggled, this, &MainWindow::raShowMsgSetChecked);

    ui->splitter->setSizes({200, 450, 350});

    mainModel = new ItemModelMain(this);
    ui->treeViewDS->setModel(mainModel);
    ui->treeViewDS->expandAll();

    smsModel = new ItemModelSms(this);
    ui->treeViewSMS->setModel(smsModel);
    ui->treeViewSMS->setItemDelegateForColumn(ItemModelSms::contentColumn, new MessageTextDelegate(ui->treeViewSMS));
    ui->treeViewSMS->setSortingEnabled(true);
    // Every row is as high as the model's size hint: the view finds a row's
    // place without asking the rows above it (Ctrl+A asked all of them).
    ui->treeViewSMS->setUniformRowHeights(true);
    QHeaderView *header = ui->treeViewSMS->header();
    header->setSectionsMovable(false);
    header->setSortIndicator(0, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &MainWindow::onSMSSortIndicatorChanged);
    ui->treeViewSMS->setColumnWidth(0, 160);
    ui->treeViewSMS->setColumnWidth(1, 50);
    ui->treeViewSMS->setColumnWidth(2, 120);

    bubbleView.setWebView(ui->webViewSMS);

    auto *banner = new QLabel(QStringLiteral("<img src=\":banner.png\"/>"), this);
    banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->mainToolBar->addWidget(banner);

    createMenus();

    advLabel = new QLabel(ui->statusBar);
    advLabel->setObjectName(QStringLiteral("advLabel"));
    // Links go through openWebLink, which opens http and https addresses only.
    advLabel->setOpenExternalLinks(false);
    connect(advLabel, &QLabel::linkActivated, this, &MainWindow::openWebLink);
    ui->statusBar->setStyleSheet(QStringLiteral("QStatusBar::item{border: 0px}"));
    ui->statusBar->addWidget(advLabel, 0);
    // A permanent widget: a menu's status tip, a temporary message, never
    // takes its place. Its text is fitted to the width it gets.
    withoutLogLabel = new QLabel(ui->statusBar);
    withoutLogLabel->setObjectName(QStringLiteral("withoutLogLabel"));
    withoutLogLabel->setTextFormat(Qt::PlainText);
    withoutLogLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    withoutLogLabel->installEventFilter(this);
    ui->statusBar->addPermanentWidget(withoutLogLabel, 1);

    QFile advFile(stateFilePath(kAdvFileName));
    if (advFile.open(QIODevice::ReadOnly))
        advLabel->setText(QString::fromUtf8(advFile.readAll()));

    QFile stampFile(stateFilePath(kStampFileName));
    const bool stampReadable = stampFile.open(QIODevice::ReadOnly);
    if (updateCheckDue(stampReadable ? stampFile.readAll() : QByteArray(), stampReadable, secondsNow()))
        sendUpdateRequests();

    // The window shows first; the phone folders then load behind their
    // progress forms, as every other road does.
    QMetaObject::invokeMethod(this, &MainWindow::openStartupPhones, Qt::QueuedConnection);
    subscribeToDevices();
}

MainWindow::~MainWindow()
{
    // A reply that finishes while the members go must not reach this window.
    for (QNetworkReply *reply : {checkVersionReply.data(), advReply.data()}) {
        if (reply)
            disconnect(reply, nullptr, this, nullptr);
    }
    delete ui;
    ui = nullptr;
}

// ---- update check and links ----

void MainWindow::sendUpdateRequests()
{
    const QUrl checkUrl = updateCheckRequestUrl();
    const QUrl advUrl = advLinkRequestUrl();
    if (!checkUrl.isValid() || !advUrl.isValid())
        return;
    QNetworkReply *check = network->get(QNetworkRequest(checkUrl));
    checkVersionReply = check;
    connect(check, &QNetworkReply::finished, this, [this, check] { onCheckVersionReadyRead(check); });
    QNetworkReply *adv = network->get(QNetworkRequest(advUrl));
    advReply = adv;
    connect(adv, &QNetworkReply::finished, this, [this, adv] { onGetAdvLinkRead(adv); });
}

void MainWindow::onCheckVersionReadyRead(QNetworkReply *reply)
{
    reply->deleteLater();
    // Only a reply that carries an HTTP status counts; a network error stamps nothing.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    writeStateFile(kStampFileName, updateCheckStamp(secondsNow()));
    if (status.toInt() != 200)
        return;
    const QUrl offer = updateOfferAddress(reply->readAll());
    if (!offer.isValid())
        return;
    const QString question = QStringLiteral("A new version of %1 is available. Would you like to download it now?");
    if (askYesNo(question.arg(productTitle()))) {
        openUrl(offer.toString());
        close();
    }
}

void MainWindow::onGetAdvLinkRead(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    const QString link = restyledAdvLink(reply->readAll());
    if (link.isEmpty())
        return;
    advLabel->setText(link);
    writeStateFile(kAdvFileName, link.toUtf8());
}

void MainWindow::openWebLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (isWebAddress(url))
        openUrl(url.toString());
}

void MainWindow::miCheckUpdate()
{
    const QUrl url = updatePageUrl();
    if (url.isValid())
        openUrl(url.toString());
}

void MainWindow::miHelp()
{
    openWebLink(helpPageAddress());
}

void MainWindow::miFeedback()
{
    openWebLink(supportPageAddress());
}

void MainWindow::miHome()
{
    openWebLink(homePageAddress());
}

// ---- start-up phones ----

void MainWindow::openStartupPhones()
{
    // Queued by the constructor; a test may run it first.
    if (m_startupPhonesOpened)
        return;
    m_startupPhonesOpened = true;
    const QDir root(appDataDir().absoluteFilePath(QStringLiteral("virtual_ios")));
    if (!root.exists())
        return;
    const QFileInfoList folders = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    StartupNotes gathered;
    for (const QFileInfo &folder : folders) {
        if (phoneFolderHasSmsDb(QDir(folder.absoluteFilePath())))
            openStartupPhone(folder.absoluteFilePath(), gathered);
    }
    showStartupNotes(gathered);
}

void MainWindow::showStartupNotes(const StartupNotes &gathered)
{
    setWithoutLogFolders(gathered.withoutLog, gathered.withoutLogNodes);
    if (!gathered.notes.isEmpty())
        showWarningMsg(gathered.notes.join(QStringLiteral("<br/><br/>")));
}

void MainWindow::setWithoutLogFolders(const QStringList &folders, const QList<const _AbsDBItemNode *> &nodes)
{
    Q_ASSERT(folders.size() == nodes.size());
    m_withoutLogFolders = folders;
    m_withoutLogNodes = nodes;
    withoutLogLabel->setToolTip(folders.join(QLatin1Char('\n')));
    fitWithoutLogLine();
}

void MainWindow::forgetWithoutLogFolder(const _AbsDBItemNode *node)
{
    const int at = m_withoutLogNodes.indexOf(node);
    if (at < 0)
        return;
    QStringList folders = m_withoutLogFolders;
    QList<const _AbsDBItemNode *> nodes = m_withoutLogNodes;
    folders.removeAt(at);
    nodes.removeAt(at);
    setWithoutLogFolders(folders, nodes);
}

void MainWindow::fitWithoutLogLine()
{
    if (m_withoutLogFolders.isEmpty()) {
        withoutLogLabel->clear();
        return;
    }
    // Before the window shows the label has no width yet: the sentence is
    // fitted when it gets one.
    const int width = withoutLogLabel->contentsRect().width();
    if (!withoutLogLabel->isVisible() || width <= 0) {
        withoutLogLabel->setText(withoutLogLine(m_withoutLogFolders));
        return;
    }
    const QFontMetrics metrics = withoutLogLabel->fontMetrics();
    withoutLogLabel->setText(withoutLogLine(m_withoutLogFolders, &metrics, width));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == withoutLogLabel && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        fitWithoutLogLine();
    return QMainWindow::eventFilter(watched, event);
}

namespace {

// The names as short as a status bar wants them, cut in the middle, where
// two backups of one phone differ least often; names that would read alike
// stay whole.
QStringList tellableNames(const QStringList &folders, const QFontMetrics &metrics)
{
    const int nameWidth = metrics.averageCharWidth() * 24;
    QStringList names;
    for (const QString &folder : folders)
        names << metrics.elidedText(folder, Qt::ElideMiddle, nameWidth);
    const QStringList cut = names;
    for (int i = 0; i < names.size(); ++i) {
        if (cut.count(cut.at(i)) > 1)
            names[i] = folders.at(i);
    }
    return names;
}

} // namespace

QString MainWindow::withoutLogLine(const QStringList &folders, const QFontMetrics *metrics, int width)
{
    const auto fits = [metrics, width](const QString &text) {
        return !metrics || metrics->horizontalAdvance(text) <= width;
    };
    if (folders.size() == 1) {
        const QString line = tr("No sms.db-wal beside the message database of %1; if it was copied from a phone, "
                                "copy that file too.");
        if (fits(line.arg(folders.first())))
            return line.arg(folders.first());
        const int room = width - metrics->horizontalAdvance(line.arg(QString()));
        return line.arg(metrics->elidedText(folders.first(), Qt::ElideMiddle, qMax(room, 0)));
    }
    // As many names as fit, whole or cut alike, then how many more; the
    // label's tool tip and the log name every folder.
    const QStringList names = metrics ? tellableNames(folders, *metrics) : folders;
    QString line;
    for (int named = names.size(); named >= 0; --named) {
        if (named == 0) {
            line = tr("No sms.db-wal in %1 phone folders: if they were copied from phones, copy those files too.")
                       .arg(folders.size());
        } else {
            QStringList listed = names.mid(0, named);
            if (named < names.size())
                listed << tr("%1 more").arg(names.size() - named);
            line = tr("No sms.db-wal in %1 phone folders (%2): if they were copied from phones, copy those files "
                      "too.")
                       .arg(QString::number(folders.size()), listed.join(QStringLiteral(", ")));
        }
        if (fits(line))
            return line;
    }
    return metrics->elidedText(line, Qt::ElideRight, width);
}

void MainWindow::openStartupPhone(const QString &folder, StartupNotes &gathered)
{
    IOSDevice device;
    device.deviceName = QFileInfo(folder).fileName();
    device.uniqueDeviceID = folder;
    // The phone folder is only read: the database opened, checkpointed and
    // carved is the copy in the phone's cache folder. Without the schema
    // upgrade, whose new index would take free pages that still hold deleted
    // rows. The cache folder is decided now and kept with the phone: its
    // databases stay open there even if the phone folder goes away.
    const QDir cache = device.keepCacheDir();
    auto *db = new IOS6MessageDb(cache, QString(), false);
    db->setAttachmentRelayDir(QDir(QDir(folder).absoluteFilePath(QStringLiteral("file-relay"))));
    const QSharedPointer<AbsIOSMessageDb> database(db);
    _IOSDeviceItemNode *node = mainModel->addDeviceNode(database, &device);
    SourceHold hold(this, node);
    // The worker borrows the records: this copy keeps them alive meanwhile.
    MsgDataPtr data = node->data;
    bool liveMessagesRead = false;
    bool withoutLog = false;
    QString unreadable;
    {
        ProgressForm form(QString(), this);
        PhoneFolderLoadThread worker(QDir(folder), cache, db, data, &form, this);
        // A failure was shown; the phone stays with what was read.
        if (runWorker(form, worker))
            gathered.notes << worker.notes();
        liveMessagesRead = worker.liveMessagesRead();
        unreadable = worker.unreadable();
        // A log helps only a database the phone-folder reader can read.
        if (worker.smsDbLog() == CopiedSmsDbLog::AbsentWithoutSign && unreadable.isEmpty()) {
            // The log names the whole path; the narrow status bar names the
            // phone as the tree shows it.
            qWarning("%s", qUtf8Printable(withoutLogLine({QDir::toNativeSeparators(folder)})));
            withoutLog = true;
        }
    }
    if (hold.gone())
        return;
    if (withoutLog) {
        gathered.withoutLog << device.deviceName;
        gathered.withoutLogNodes << node;
    }
    if (!unreadable.isEmpty()) {
        mainModel->setNothingReadable(node, unreadable);
        updateActions();
        return;
    }
    mainModel->rebuildChatNodes(node);
    node->liveMessagesRead = liveMessagesRead && node->data == data;
    boundLiveMessages(node);
}

// Nothing connects it.
void MainWindow::miSkipDeleted() {}

void MainWindow::releaseSource(_AbsDBItemNode *node, bool removeNode)
{
    if (!node)
        return;
    // A view whose current row goes makes a neighbour current and selected,
    // which would show records of this source while they go.
    for (AbsTreeItemModel::_ItemNode *current = currentNode(); current; current = current->parent) {
        if (current == node) {
            ui->treeViewDS->setCurrentIndex(QModelIndex());
            break;
        }
    }
    if (shownSource && shownSource == node->data.data())
        clearMessageViews();
    if (removeNode) {
        forgetWithoutLogFolder(node);
        mainModel->removeNode(node);
        return;
    }
    // The conversation nodes borrow chats from the old records: they stay
    // alive until the nodes are gone.
    const MsgDataPtr old = node->data;
    node->data = MsgDataPtr();
    node->liveMessagesRead = false;
    mainModel->removeChildren(node);
    Q_ASSERT(shownSource != old.data());
}

// ---- bubble view ----

void MainWindow::showBubbles(const MsgMessageList &list)
{
    bubbleView.showBubble(list);
}

void MainWindow::scrollBubblesTo(int row)
{
    bubbleView.scrollToPos(row);
}
