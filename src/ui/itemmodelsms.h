#pragma once

#include "msgrecords.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QVector>

// The message list: four columns (date, direction, contact, text) over a list
// of borrowed messages, sent rows tinted and recovered ones red. It neither
// sorts nor filters. The records belong to their source's MsgData: whoever
// deletes records that the list shows gives the model another list first.
class ItemModelSms : public QAbstractItemModel
{
    Q_OBJECT

public:
    // The column of the message's text.
    static constexpr int contentColumn = 3;

    explicit ItemModelSms(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    // Rows exist only under the invalid index: the list is flat.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Qt's match. A search for display texts that start with what was typed
    // (the views' type-ahead asks so at each key) reads only the rows whose
    // text's first unit fits, and, when it read every row and found none,
    // remembers that: a later one for a longer text that starts with it finds
    // none either, without reading a row. A new list forgets both.
    QModelIndexList match(const QModelIndex &start, int role, const QVariant &value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap)) const override;

    void setMessages(const MsgMessageList &list);
    void clear();
    const MsgMessageList &messages() const { return m_messages; }
    // The index of the row in column 0; invalid outside the list.
    QModelIndex indexOfRow(int row) const;
    // The message a column-0 index carries, or null.
    static _MsgMessage *messageOf(const QModelIndex &index);
    // Display texts that searches made, their tables' included, since the
    // list was filled: tests and benchmarks count work with it.
    qint64 searchedTexts() const { return m_searchedTexts; }

private:
    QVariant displayText(const _MsgMessage *message, int column) const;
    // The first unit of the row's display text, null for an empty text.
    QChar shownFirstUnit(int row, int column) const;

    // The first UTF-16 unit of each row's display text in the column, null
    // for an empty text; made at the first search in the column, mostly
    // without making the texts (see the .cpp).
    const QVector<QChar> &firstUnits(int column) const;
    void dateFirstUnits(QVector<QChar> &firsts) const;
    void contactFirstUnits(QVector<QChar> &firsts) const;
    void contentFirstUnits(QVector<QChar> &firsts) const;

    // The last search over every row that found nothing.
    struct Unmatched
    {
        int column = -1;
        Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
        QString text;
    };

    MsgMessageList m_messages;
    mutable Unmatched m_unmatched;
    mutable QHash<int, QVector<QChar>> m_firstUnits;
    mutable qint64 m_searchedTexts = 0;
};
