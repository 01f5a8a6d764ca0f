/*
 * Builds a frameless dialog that lists the recovery database's handles and the program's addressed
 * handles, sorted together. Typing filters the list. Picking an item copies its id into the line
 * edit. Accept asks for confirmation, then writes the number into every given message in one
 * transaction. The widgets are made in buildForm, so that call must come before anything that
 * connects to them or fills them.
 */
#include "setmsgnumdialog.h"

#include "errorreport.h"
#include "messagebox.h"
#include "messagerecycledb.h"
#include "stablesort.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// Made-up handles without an address have ids at or below this one.
const qint64 kFirstUnaddressedHandleId = -2047483647;

} // namespace

SetMsgNumDialog::SetMsgNumDialog(const MsgMessageList &messages, const QList<_MsgHandle *> &handles,
                                 MessageRecycleDb *recycleDb, QWidget *parent)
    : QDialog(parent)
    , m_movable(this)
    , m_messages(messages)
    , m_recycleDb(recycleDb)
{
    registerHandleItem();
    // ltHandle and txtNumber are created here, so this call must precede the connects that name
    // them.
    buildForm();
    connect(ltHandle, &QListWidget::itemSelectionChanged, this, &SetMsgNumDialog::selectHandleList);
    connect(txtNumber, &QLineEdit::textChanged, this, &SetMsgNumDialog::numberInputChanged);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    // m_items is the full list. numberInputChanged later rebuilds the widget from it, so it is
    // filled once, here.
    buildItems(handles);
    for (const HandleItem &item : qAsConst(m_items))
        addHandleItem(item);
}

SetMsgNumDialog::~SetMsgNumDialog() = default;

void SetMsgNumDialog::buildForm()
{
    setObjectName("SetMsgNumDialog");
    resize(434, 290);
    setWindowTitle("Dialog");
    verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(10);
    const QMargins margins = verticalLayout_2->contentsMargins();
    // The default side margins are kept; top and bottom become 15.
    verticalLayout_2->setContentsMargins(margins.left(), 15, margins.right(), 15);

    lbTitle = new QLabel(tr("IDS_SET_MESSAGE_NUMBER"), this);
    lbTitle->setObjectName("lbTitle");
    verticalLayout_2->addWidget(lbTitle);

    widget = new QWidget(this);
    widget->setObjectName("widget");
    verticalLayout = new QVBoxLayout(widget);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(2);
    verticalLayout->setContentsMargins(0, 10, 0, 0);
    txtNumber = new QLineEdit(widget);
    txtNumber->setObjectName("txtNumber");
    verticalLayout->addWidget(txtNumber);
    ltHandle = new QListWidget(widget);
    ltHandle->setObjectName("ltHandle");
    verticalLayout->addWidget(ltHandle);
    verticalLayout_2->addWidget(widget);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    verticalLayout_2->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &SetMsgNumDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &SetMsgNumDialog::reject);
}

void SetMsgNumDialog::buildItems(const QList<_MsgHandle *> &handles)
{
    try {
        // Recovered handles come first. If loading them throws, the error is reported and the
        // dialog goes on with the known handles alone.
        const QList<_MsgHandle> recovered = m_recycleDb->loadHandles();
        for (const _MsgHandle &handle : recovered)
            m_items.append(HandleItem{true, handle});
    } catch (const std::exception &e) {
        showErrorAndReport(QString::fromUtf8(e.what()));
    }
    for (const _MsgHandle *handle : handles) {
        // Null handles and made-up ones without an address are skipped: rowid -2047483647 is left
        // out, -2047483646 is kept.
        if (handle && handle->rowid > kFirstUnaddressedHandleId)
            m_items.append(HandleItem{false, *handle});
    }
    // A stable sort keeps recovered handles ahead of known ones that compare equal, since they
    // were appended first.
    stableSort(m_items, handleItemLessThan);
}

void SetMsgNumDialog::addHandleItem(const HandleItem &item)
{
    const _MsgHandle &handle = item.handle;
    // Name "Ann", id "555", service "SMS" shows as "Ann (555) - SMS"; without a name it shows as
    // "555 - SMS".
    QString text = handle._ct_name.isEmpty() ? handle.id : QString("%1 (%2)").arg(handle._ct_name, handle.id);
    if (!handle.service.isEmpty())
        text += " - " + handle.service;
    auto *listItem = new QListWidgetItem(text, ltHandle);
    if (item.recovered)
        listItem->setForeground(QColor(255, 0, 0, 255));
    // The whole item rides in UserRole, so a selection can be read back after the list was
    // filtered and rebuilt.
    listItem->setData(Qt::UserRole, QVariant::fromValue(item));
}

void SetMsgNumDialog::selectHandleList()
{
    // There may be no current item, for instance just after numberInputChanged cleared the list.
    QListWidgetItem *item = ltHandle->currentItem();
    if (item)
        txtNumber->setText(item->data(Qt::UserRole).value<HandleItem>().handle.id);
}

void SetMsgNumDialog::numberInputChanged(const QString &text)
{
    // The list is rebuilt from m_items on each keystroke. An empty text matches every item, since
    // QString::contains is true for an empty string.
    ltHandle->clear();
    for (const HandleItem &item : qAsConst(m_items)) {
        if (item.handle.id.contains(text, Qt::CaseInsensitive)
            || item.handle._ct_name.contains(text, Qt::CaseInsensitive))
            addHandleItem(item);
    }
}

bool SetMsgNumDialog::storeNumber(const QString &number)
{
    try {
        // One transaction, so either every message gets the number or, after any throw, none does.
        m_recycleDb->beginTransaction();
        for (const _MsgMessage *message : qAsConst(m_messages)) {
            if (message)
                m_recycleDb->setMessageNumber(*message, number, number);
        }
        m_recycleDb->endTransaction(true);
        return true;
    } catch (const std::exception &e) {
        // The rollback comes before the report, so the database is back in its earlier state while
        // the error shows.
        m_recycleDb->endTransaction(false);
        showErrorAndReport(QString::fromUtf8(e.what()));
        return false;
    }
}

void SetMsgNumDialog::accept()
{
    const QString number = txtNumber->text().trimmed();
    // A blank or all-space entry warns, and the dialog stays open.
    if (number.isEmpty()) {
        showWarningMsg(tr("IDS_EMPATY_PHONE_NUMNBER_PLEASE_INPUT"));
        return;
    }
    // Answering no leaves the dialog open with the number still typed.
    if (!askYesNo(tr("IDS_CONFIRM_SET_UNKNOWN_MSG_NUMBER_AS_%1").arg(number)))
        return;
    // The dialog closes only when the write succeeded; after a failure the user may try again.
    if (storeNumber(number))
        QDialog::accept();
}
