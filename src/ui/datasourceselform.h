#pragma once

#include "winmovable.h"

#include <QDialog>
#include <QList>
#include <QString>

namespace Ui {
class DataSourceSelForm;
}

// One entry of the source chooser: a picture, a name and the caller's pointer,
// which the chooser hands back untouched.
struct DataSourceItem
{
    QString iconPath;
    QString name;
    void *source = nullptr;
};

// Lets the user pick one data source from a drop-down list. With more than
// one entry nothing is preselected, and OK insists on a choice.
class DataSourceSelForm : public QDialog
{
    Q_OBJECT

public:
    explicit DataSourceSelForm(QWidget *parent = nullptr);
    ~DataSourceSelForm() override;

    // Runs the dialog modally; the chosen entry's source, or null when the
    // dialog was closed any other way than by OK. Call once per dialog.
    void *selectDataSource(const QString &prompt, const QList<DataSourceItem> &items);

public slots:
    void onBtnOkPressed();

private:
    WinMovable m_movable;
    Ui::DataSourceSelForm *ui;
};
