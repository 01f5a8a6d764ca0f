#pragma once

#include <QStyledItemDelegate>

// Draws the message list's Content cells in their text's own direction: a
// text whose first strong character is right-to-left is laid out right to
// left from the cell's right edge, and its cut shows at its logical end.
class MessageTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit MessageTextDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
