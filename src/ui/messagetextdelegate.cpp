#include "messagetextdelegate.h"

#include <QPainter>

MessageTextDelegate::MessageTextDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void MessageTextDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!option->text.isRightToLeft())
        return;
    option->direction = Qt::RightToLeft;
    // Leading edge: the right one for this direction.
    option->displayAlignment = Qt::AlignLeading | Qt::AlignVCenter;
}

void MessageTextDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    QStyleOptionViewItem shown(option);
    initStyleOption(&shown, index);
    // The style draws a cut line through the painter, whose direction then
    // places the ellipsis and the runs.
    painter->save();
    painter->setLayoutDirection(shown.direction);
    QStyledItemDelegate::paint(painter, option, index);
    painter->restore();
}
