#pragma once

#include <QAbstractItemModel>
#include <QPushButton>
#include <QString>
#include <QTreeView>
#include <QWidget>
#include <QtTest>

// Picks the listed backup of that folder in the backup chooser `w` and
// presses Load. Header-only.
inline void loadBackupAt(QWidget *w, const QString &folder)
{
    auto *view = w->findChild<QTreeView *>("listBackups");
    const QModelIndexList rows =
        view->model()->match(view->model()->index(0, 2), Qt::DisplayRole, folder, 1, Qt::MatchExactly);
    QCOMPARE(rows.size(), 1);
    view->setCurrentIndex(rows.first().sibling(rows.first().row(), 0));
    QTest::mouseClick(w->findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
}
