/*
 * Lets the user pick a country calling code from a list filled once from the country database.
 * Each kept entry pairs a code with the text "name (+number)". The keyword box rebuilds the list
 * from those entries, and accept stores the chosen code in selectedCode after a confirmation.
 * Reject closes the dialog only when loading failed.
 */
#include "countryselform.h"

#include "countrylibdb.h"
#include "errorreport.h"
#include "messagebox.h"
#include "ui_countryselform.h"

#include <QListWidgetItem>

#include <exception>

CountrySelForm::CountrySelForm(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::CountrySelForm)
    , m_movable(this)
{
    ui->setupUi(this);
    connect(ui->txtKW, &QLineEdit::textChanged, this, &CountrySelForm::kwinput);
    connect(ui->btnOK, &QPushButton::pressed, this, &CountrySelForm::accept);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    loadCountries();
}

CountrySelForm::~CountrySelForm()
{
    delete ui;
}

void CountrySelForm::loadCountries()
{
    try {
        CountryLibDb db{QString()};
        db.open();
        // substr(mmc,0,4) gives the first three characters: a row may list
        // several codes separated by commas, and its first one stands for it.
        Sqlite3Cursor cursor = db.queryThrow("select pnum, n, substr(mmc,0,4) as mmc from countries order by n asc");
        while (cursor.moveNext()) {
            const QString text = QString("%1 (+%2)").arg(cursor.getText("n"), cursor.getText("pnum"));
            // The entries are kept apart from the widget, so filtering rebuilds the list without
            // another query.
            m_countries.append(qMakePair(cursor.getText("mmc"), text));
        }
        for (const auto &entry : qAsConst(m_countries))
            addCountryItem(entry);
    } catch (const std::exception &e) {
        // Set only when loading throws; reject reads it to let the dialog close.
        m_loadFailed = true;
        showErrorAndReport(QString::fromUtf8(e.what()));
    }
}

void CountrySelForm::addCountryItem(const QPair<QString, QString> &entry)
{
    auto *item = new QListWidgetItem(entry.second, ui->ltCountries);
    // The code travels in UserRole, so accept reads it whatever text the item shows.
    item->setData(Qt::UserRole, entry.first);
}

void CountrySelForm::kwinput(const QString &kw)
{
    ui->ltCountries->clear();
    for (const auto &entry : qAsConst(m_countries)) {
        // A case-insensitive substring test on the shown text, so part of the name or of the
        // number matches, and an empty keyword shows every entry.
        if (entry.second.contains(kw, Qt::CaseInsensitive))
            addCountryItem(entry);
    }
}

void CountrySelForm::accept()
{
    QListWidgetItem *item = ui->ltCountries->currentItem();
    if (!item) {
        showWarningMsg("Please select a country code first to continue.");
        return;
    }
    if (!askYesNo(QString("Confirm to select %1?").arg(item->text())))
        return;
    // The code is stored only on a Yes; on No the dialog stays open.
    selectedCode = item->data(Qt::UserRole).toString();
    QDialog::accept();
}

void CountrySelForm::reject()
{
    // Without a list there is nothing to choose, and no other way out.
    if (m_loadFailed)
        QDialog::reject();
}
