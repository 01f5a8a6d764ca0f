/*
 * Runs a modal drop-down chooser. The constructor wires OK to a check and Close to reject.
 * selectDataSource fills the list and blocks in exec(). Afterwards the pointer stored with the
 * chosen entry is read back out of that entry's data.
 */
#include "datasourceselform.h"

#include "messagebox.h"
#include "ui_datasourceselform.h"

#include <QIcon>

DataSourceSelForm::DataSourceSelForm(QWidget *parent)
    : QDialog(parent)
    , m_movable(this)
    , ui(new Ui::DataSourceSelForm)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    connect(ui->btnOK, &QPushButton::pressed, this, &DataSourceSelForm::onBtnOkPressed);
    connect(ui->btnClose, &QPushButton::pressed, this, &DataSourceSelForm::reject);
}

DataSourceSelForm::~DataSourceSelForm()
{
    delete ui;
}

void *DataSourceSelForm::selectDataSource(const QString &prompt, const QList<DataSourceItem> &items)
{
    ui->lbSelDevice->setText(prompt);
    for (const DataSourceItem &item : items) {
        // The pointer travels as a signed 64-bit number in the entry's data.
        ui->cbDevice->addItem(QIcon(item.iconPath), item.name,
                              QVariant(qint64(reinterpret_cast<quintptr>(item.source))));
    }
    // With one entry it is preselected, so OK works at once. With several, index -1 leaves none
    // chosen, and onBtnOkPressed warns until the user picks one.
    ui->cbDevice->setCurrentIndex(items.size() > 1 ? -1 : 0);
    if (exec() != QDialog::Accepted)
        return nullptr;
    // This undoes the conversion made when filling the list: the qint64 goes back to quintptr,
    // then to the caller's pointer.
    const qint64 value = ui->cbDevice->currentData().toLongLong();
    return reinterpret_cast<void *>(quintptr(value));
}

void DataSourceSelForm::onBtnOkPressed()
{
    if (ui->cbDevice->currentIndex() == -1) {
        showWarningMsg(tr("IDS_PLEASE_SELECT_ONE_DATASOURCE"));
        return;
    }
    accept();
}
