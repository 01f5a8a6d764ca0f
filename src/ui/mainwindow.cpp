#include "mainwindow.h"

#include "messagebox.h"
#include "productinfo.h"
#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setStyleSheet(appStyleSheet());
    setWindowTitle(productTitle());
}

MainWindow::~MainWindow()
{
    delete ui;
}
