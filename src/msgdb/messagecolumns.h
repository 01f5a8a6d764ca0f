#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>

#include "msgrecords.h"

class Sqlite3Cursor;
struct Sqlite3TextReuse;

// The columns of the iOS 6-and-later `message` table, in the phone's table
// order, each with the record field it fills. The one list that the recovery's
// layouts and converter and the recovery database's writer and reader follow.
struct MessageColumn
{
    enum Flag { None = 0, NotNull = 1, HasDefault = 2, PrimaryKey = 4 };
    // How the value reaches the record: a 32-bit integer, a 64-bit one, a date
    // (seconds or nanoseconds since 2001-01-01, brought to seconds), a text, a
    // GUID text (held as MsgGuid, given back as the same QString), the bytes
    // of attributedBody (the one blob column, set and read through the
    // message's attributedBody functions); RowId and Unread fill no field.
    enum Kind { RowId, Int, Int64, Date, Text, Guid, Bytes, Unread };

    const char *name;
    const char *type;
    int flags;
    Kind kind;
    // The field of an Int, Date or Text column: the record's own, or one of
    // its traits (the other pointer is null). Read them through intValue()
    // and textValue(); a trait is written through the message's editTraits().
    int _MsgMessage::*intField;
    int MsgTraits::*traitIntField;
    qint64 _MsgMessage::*int64Field;
    QString _MsgMessage::*textField;
    MsgGuid _MsgMessage::*guidField;
    QString MsgTraits::*traitTextField;
    // The column's place in MessageColumns::all().
    int position;

    // The integer of an Int or Date column, as the record holds it (seconds).
    int intValue(const _MsgMessage &message) const
    {
        return intField ? message.*intField : message.traits().*traitIntField;
    }
    // The text of a Text column.
    const QString &textValue(const _MsgMessage &message) const
    {
        return textField ? message.*textField : message.traits().*traitTextField;
    }

    // The value of the field as stored: int, qlonglong, QString or QByteArray;
    // invalid for RowId and Unread.
    QVariant get(const _MsgMessage &message) const;
    // Sets the field from a value as QVariant converts it (NULL reads 0 or
    // null; an integer's NULL is noted in the traits' nullIntegers).
    void set(_MsgMessage &message, const QVariant &value) const;
    // Sets the field from the cursor's column `name` (a column it lacks reads 0 or empty).
    void read(_MsgMessage &message, const Sqlite3Cursor &cursor, const QString &name) const;
    // The same from the cursor's column at `index` (as Sqlite3Cursor::columnIndex gives it);
    // a text shares the string of the row before where reuse is given (Sqlite3Cursor::getText).
    void read(_MsgMessage &message, const Sqlite3Cursor &cursor, int index,
              Sqlite3TextReuse *reuse = nullptr) const;
    // True when a writer stores NULL for the message's value of this column:
    // a null text, GUID or blob (an empty one stays empty), an integer read
    // as NULL.
    bool storesNull(const _MsgMessage &message) const;
    // True for an Int, Int64 or Date column whose value was read as NULL.
    bool integerIsNull(const _MsgMessage &message) const
    {
        return message.traits().nullIntegers & (quint64(1) << position);
    }
};

namespace MessageColumns {

// All 51 columns; the first 38 are those of an iOS 6 phone.
const QVector<MessageColumn> &all();
// The position of the column of that name in all(); -1 when there is none.
int indexOf(const char *name);
// The columns an iOS 6 phone has.
constexpr int ios6Count = 38;
// The columns the recovery database keeps: those of an iOS 6 phone.
constexpr int recycleCount = ios6Count;

} // namespace MessageColumns
