#pragma once

#include "winmovable.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

namespace Ui {
class CountrySelForm;
}

// Asks for the mobile country code of a source that has none. The user
// filters the countries by typing and must confirm one: Esc and the window's
// close request are ignored while the list is loaded. When the list could
// not be loaded there is nothing to choose, so then the dialog may be closed.
class CountrySelForm : public QDialog
{
    Q_OBJECT

public:
    explicit CountrySelForm(QWidget *parent = nullptr);
    ~CountrySelForm() override;

    // The chosen three-digit code; empty until the dialog is accepted.
    QString selectedCode;

public slots:
    void kwinput(const QString &kw);
    void accept() override;
    void reject() override;

private:
    void loadCountries();
    void addCountryItem(const QPair<QString, QString> &entry);

    Ui::CountrySelForm *ui;
    WinMovable m_movable;
    // (code, "Name (+calling code)") in name order.
    QList<QPair<QString, QString>> m_countries;
    bool m_loadFailed = false;
};
