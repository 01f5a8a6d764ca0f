#pragma once

#include "winmovable.h"

#include <QDialog>

namespace Ui {
class AboutUsForm;
}

// The About box: the logo, the product title with its version, the maker's
// notice and a link to the product's home page.
class AboutUsForm : public QDialog
{
    Q_OBJECT

public:
    explicit AboutUsForm(QWidget *parent = nullptr);
    ~AboutUsForm() override;

private:
    WinMovable m_movable;
    Ui::AboutUsForm *ui;
};
