#pragma once

#include <QMainWindow>

namespace Ui {
class MainWindow;
}

// The program's main window. The constructor builds the whole window before
// the event loop runs; closing it ends the event loop.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private:
    Ui::MainWindow *ui;
};
