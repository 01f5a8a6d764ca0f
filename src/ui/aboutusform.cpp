/*
 * Sets up the frameless About dialog once, in its constructor: the application style sheet, the
 * product title with its version, a logo scaled to 64 pixels high, a notice carrying the current
 * year and a clickable home-page link. The OK button accepts the dialog.
 */
#include "aboutusform.h"

#include "appsettings.h"

#include "messagebox.h"
#include "productinfo.h"
#include "ui_aboutusform.h"
#include "uidialogresources.h"

#include <QDate>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPixmap>

AboutUsForm::AboutUsForm(QWidget *parent)
    : QDialog(parent)
    , m_movable(this)
    , ui(new Ui::AboutUsForm)
{
    initDialogResources();
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    connect(ui->btnOK, &QPushButton::pressed, this, &AboutUsForm::accept);

    ui->lbProduct->setText(QString("%1 v%2").arg(productTitle(), QString::fromLatin1(kProgramVersion)));

    auto *scene = new QGraphicsScene(this);
    scene->addPixmap(QPixmap(":main").scaledToHeight(64, Qt::FastTransformation));
    ui->picApp->setScene(scene);
    ui->picApp->setStyleSheet("background:Transparent;border:0;");

    ui->lbNotice->setText(QString("Copyright %1 Corvelstane. All rights reserved.").arg(QDate::currentDate().year()));
    // The label shows rich text, so the address is HTML-escaped before it goes into the anchor,
    // both as the href and as the link text.
    const QString home = homePageAddress().toHtmlEscaped();
    ui->lbHomePage->setText(QString("<a href=\"%1\">%1</a>").arg(home));
    ui->lbHomePage->setOpenExternalLinks(true);
}

AboutUsForm::~AboutUsForm()
{
    delete ui;
}
