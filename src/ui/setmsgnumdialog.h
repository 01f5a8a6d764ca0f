#pragma once

#include "handleitem.h"
#include "msgrecords.h"
#include "winmovable.h"

#include <QDialog>
#include <QList>

class MessageRecycleDb;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QVBoxLayout;
class QWidget;

// Gives recovered messages a number or address, typed or picked from the
// handles the program knows, and stores it in the recovery database as the
// messages' chat identifier and handle: all messages or, after a failure,
// none. The form is built here rather than in Designer.
class SetMsgNumDialog : public QDialog
{
    Q_OBJECT

public:
    // Borrows the messages, the handles and the recovery database, which
    // must outlive the dialog.
    SetMsgNumDialog(const MsgMessageList &messages, const QList<_MsgHandle *> &handles,
                    MessageRecycleDb *recycleDb, QWidget *parent = nullptr);
    ~SetMsgNumDialog() override;

    // Appends the item to ltHandle: "name (id)" or "id", then " - service";
    // recovered items in red.
    void addHandleItem(const HandleItem &item);

public slots:
    void selectHandleList();
    void numberInputChanged(const QString &text);
    void accept() override;

private:
    void buildForm();
    void buildItems(const QList<_MsgHandle *> &handles);
    // Writes the number into every message's stored copy; false (reported,
    // rolled back) on failure.
    bool storeNumber(const QString &number);

    QVBoxLayout *verticalLayout_2 = nullptr;
    QLabel *lbTitle = nullptr;
    QWidget *widget = nullptr;
    QVBoxLayout *verticalLayout = nullptr;
    QLineEdit *txtNumber = nullptr;
    QListWidget *ltHandle = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
    WinMovable m_movable;
    MsgMessageList m_messages;
    MessageRecycleDb *m_recycleDb; // not owned
    QList<HandleItem> m_items;
};
