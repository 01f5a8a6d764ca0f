/*
 * Builds the single list of message columns and moves each column's value between a message record
 * and a QVariant or SQLite cursor, according to the column's kind. makeColumns fills every entry
 * with a member pointer into the record or into its traits, and all() keeps that list in one
 * shared static vector. Each column's position in that vector is also its bit in the traits'
 * nullIntegers. set and read store a value and then note whether an integer column was NULL;
 * storesNull reads that note back so that a writer can store NULL again.
 */
#include "messagecolumns.h"

#include "phonedate.h"
#include "sqlite3cursor.h"

#include <QVariant>

namespace {

// Every field pointer starts null and position starts at 0; each helper below sets exactly one
// pointer, and makeColumns numbers the positions afterwards.
MessageColumn column(const char *name, const char *type, int flags, MessageColumn::Kind kind)
{
    return MessageColumn{name, type, flags, kind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
}
// The overload is picked by the class of the member pointer: a record field fills intField and
// leaves traitIntField null, which intValue() and setInt() test to choose where the value lives.
MessageColumn intColumn(const char *name, int flags, int _MsgMessage::*field,
                        MessageColumn::Kind kind = MessageColumn::Int)
{
    MessageColumn c = column(name, "INTEGER", flags, kind);
    c.intField = field;
    return c;
}
MessageColumn intColumn(const char *name, int flags, int MsgTraits::*field,
                        MessageColumn::Kind kind = MessageColumn::Int)
{
    MessageColumn c = column(name, "INTEGER", flags, kind);
    c.traitIntField = field;
    return c;
}
MessageColumn textColumn(const char *name, int flags, QString _MsgMessage::*field)
{
    MessageColumn c = column(name, "TEXT", flags, MessageColumn::Text);
    c.textField = field;
    return c;
}
MessageColumn guidColumn(const char *name, int flags, MsgGuid _MsgMessage::*field)
{
    MessageColumn c = column(name, "TEXT", flags, MessageColumn::Guid);
    c.guidField = field;
    return c;
}
MessageColumn textColumn(const char *name, int flags, QString MsgTraits::*field)
{
    MessageColumn c = column(name, "TEXT", flags, MessageColumn::Text);
    c.traitTextField = field;
    return c;
}

// Notes whether an Int, Int64 or Date column was read as NULL. The traits
// are edited only where the note changes: most integers are not NULL.
void setIntegerNull(const MessageColumn &column, _MsgMessage &message, bool isNull)
{
    // The column's position picks the bit: "date" is column 15, so its note is bit 1 << 15,
    // 0x8000.
    const quint64 bit = quint64(1) << column.position;
    if (bool(message.traits().nullIntegers & bit) == isNull)
        return;
    if (isNull)
        message.editTraits().nullIntegers |= bit;
    else
        message.editTraits().nullIntegers &= ~bit;
}

// Sets an Int or Date column's field.
void setInt(const MessageColumn &column, _MsgMessage &message, int value)
{
    // A null intField means the value lives in the traits, which are reached for writing only
    // through editTraits().
    if (column.intField)
        message.*column.intField = value;
    else
        message.editTraits().*column.traitIntField = value;
}

void setText(const MessageColumn &column, _MsgMessage &message, const QString &value)
{
    if (column.textField)
        message.*column.textField = value;
    else
        message.editTraits().*column.traitTextField = value;
}

QVector<MessageColumn> makeColumns()
{
    using M = _MsgMessage;
    using T = MsgTraits;
    const int D = MessageColumn::HasDefault;
    const int N = MessageColumn::None;
    const MessageColumn::Kind date = MessageColumn::Date;
    // No helper builds an Int64 column, so handle_id gets its field here; attributedBody gets no
    // field pointer at all, because get, set and read reach it through the message's
    // attributedBody functions.
    MessageColumn handleId = column("handle_id", "INTEGER", D, MessageColumn::Int64);
    handleId.int64Field = &M::handle_id;
    const MessageColumn body = column("attributedBody", "BLOB", N, MessageColumn::Bytes);
    QVector<MessageColumn> columns{
        column("ROWID", "INTEGER", MessageColumn::PrimaryKey, MessageColumn::RowId),
        guidColumn("guid", MessageColumn::NotNull, &M::guid),
        textColumn("text", N, &M::text),
        intColumn("replace", D, &M::replace),
        textColumn("service_center", N, &T::service_center),
        handleId,
        textColumn("subject", N, &T::subject),
        textColumn("country", N, &T::country),
        body,
        intColumn("version", D, &T::version),
        intColumn("type", D, &M::type),
        textColumn("service", N, &T::service),
        textColumn("account", N, &T::account),
        guidColumn("account_guid", N, &M::account_guid),
        intColumn("error", D, &T::error),
        intColumn("date", N, &M::date, date),
        intColumn("date_read", N, &M::date_read, date),
        intColumn("date_delivered", N, &M::date_delivered, date),
        intColumn("is_delivered", D, &T::is_delivered),
        intColumn("is_finished", D, &T::is_finished),
        intColumn("is_emote", D, &T::is_emote),
        intColumn("is_from_me", D, &M::is_from_me),
        intColumn("is_empty", D, &T::is_empty),
        intColumn("is_delayed", D, &T::is_delayed),
        intColumn("is_auto_reply", D, &T::is_auto_reply),
        intColumn("is_prepared", D, &T::is_prepared),
        intColumn("is_read", D, &T::is_read),
        intColumn("is_system_message", D, &T::is_system_message),
        intColumn("is_sent", D, &T::is_sent),
        intColumn("has_dd_results", D, &T::has_dd_results),
        intColumn("is_service_message", D, &T::is_service_message),
        intColumn("is_forward", D, &T::is_forward),
        intColumn("was_downgraded", D, &T::was_downgraded),
        intColumn("is_archive", D, &T::is_archive),
        intColumn("cache_has_attachments", D, &T::cache_has_attachments),
        textColumn("cache_roomnames", N, &T::cache_roomnames),
        intColumn("was_data_detected", D, &T::was_data_detected),
        intColumn("was_deduplicated", D, &T::was_deduplicated),
        intColumn("is_audio_message", D, &T::is_audio_message),
        intColumn("is_played", D, &T::is_played),
        intColumn("date_played", N, &T::date_played, date),
        intColumn("item_type", D, &M::item_type),
        intColumn("other_handle", D, &T::other_handle),
        textColumn("group_title", N, &T::group_title),
        intColumn("group_action_type", D, &T::group_action_type),
        intColumn("share_status", N, &T::share_status),
        intColumn("share_direction", N, &T::share_direction),
        intColumn("is_expirable", D, &T::is_expirable),
        intColumn("expire_state", D, &T::expire_state),
        intColumn("message_action_type", D, &T::message_action_type),
        column("message_source", "INTEGER", D, MessageColumn::Unread),
    };
    // One bit per column is needed in nullIntegers; the list below has 51 entries, positions 0 to
    // 50.
    static_assert(sizeof(MsgTraits::nullIntegers) * 8 >= 51, "a bit per column");
    // Positions must equal list order, because integerIsNull() and setIntegerNull() use them as
    // bit numbers and callers index all() by them.
    for (int i = 0; i < columns.size(); ++i)
        columns[i].position = i;
    return columns;
}

} // namespace

// A Date column gives back the seconds the record holds, not the phone's stored units.
QVariant MessageColumn::get(const _MsgMessage &message) const
{
    switch (kind) {
    case Int:
    case Date:
        return intValue(message);
    case Int64:
        return qlonglong(message.*int64Field);
    case Text:
        return textValue(message);
    case Guid:
        return (message.*guidField).toString();
    case Bytes:
        return message.attributedBody();
    case RowId:
    case Unread:
        break;
    }
    return QVariant();
}

void MessageColumn::set(_MsgMessage &message, const QVariant &value) const
{
    switch (kind) {
    // An invalid QVariant (NULL) stores 0 and sets the column's null bit; a valid 0 stores 0 and
    // clears it, so a writer can tell the two apart.
    case Int:
        setInt(*this, message, value.toInt());
        setIntegerNull(*this, message, !value.isValid());
        break;
    case Date:
        // The phone's value is brought to seconds before it is stored; a NULL reaches
        // phoneDateSeconds as 0.
        setInt(*this, message, phoneDateSeconds(value.toLongLong()));
        setIntegerNull(*this, message, !value.isValid());
        break;
    case Int64:
        message.*int64Field = value.toLongLong();
        setIntegerNull(*this, message, !value.isValid());
        break;
    case Text:
        setText(*this, message, value.toString());
        break;
    case Guid:
        message.*guidField = value.toString();
        break;
    case Bytes:
        message.setAttributedBody(value.toByteArray());
        break;
    case RowId:
    case Unread:
        break;
    }
}

// Looks the column up by name on every call; loops over many rows use the index overload with
// positions found once.
void MessageColumn::read(_MsgMessage &message, const Sqlite3Cursor &cursor, const QString &name) const
{
    read(message, cursor, cursor.columnIndex(name));
}

void MessageColumn::read(_MsgMessage &message, const Sqlite3Cursor &cursor, int index, Sqlite3TextReuse *reuse) const
{
    // As set() would store the cursor's value, without a QVariant per column.
    // A column the table lacks is not NULL: a writer leaves it to its default.
    bool isNull = false;
    switch (kind) {
    case Int: {
        const qint64 value = cursor.getInt64(index, &isNull);
        setInt(*this, message, int(value));
        setIntegerNull(*this, message, isNull);
        break;
    }
    case Date: {
        const qint64 value = cursor.getInt64(index, &isNull);
        setInt(*this, message, phoneDateSeconds(value));
        setIntegerNull(*this, message, isNull);
        break;
    }
    case Int64:
        message.*int64Field = cursor.getInt64(index, &isNull);
        setIntegerNull(*this, message, isNull);
        break;
    case Text:
        setText(*this, message, reuse ? cursor.getText(index, *reuse) : cursor.getText(index));
        break;
    case Guid:
        message.*guidField = cursor.getText(index);
        break;
    case Bytes:
        message.setAttributedBody(cursor.getBlob(index));
        break;
    case RowId:
    case Unread:
        break;
    }
}

// Integers have no null value of their own, so for them the answer comes from the null bit that
// set() or read() left.
bool MessageColumn::storesNull(const _MsgMessage &message) const
{
    switch (kind) {
    case Text:
        return textValue(message).isNull();
    case Guid:
        return (message.*guidField).isNull();
    case Bytes:
        return message.attributedBody().isNull();
    case Int:
    case Int64:
    case Date:
        return integerIsNull(message);
    case RowId:
    case Unread:
        break;
    }
    return false;
}

const QVector<MessageColumn> &MessageColumns::all()
{
    // A function-local static is built on the first call, and in C++11 and later that build
    // happens once even across threads; every caller then shares the same vector and the same
    // positions.
    static const QVector<MessageColumn> columns = makeColumns();
    return columns;
}

// A linear, case-sensitive scan over the 51 names: indexOf("guid") gives 1 and an unknown name
// gives -1. Callers that look up a name often, such as the inserter, keep the result in a static.
int MessageColumns::indexOf(const char *name)
{
    const QVector<MessageColumn> &columns = all();
    for (int i = 0; i < columns.size(); ++i) {
        if (qstrcmp(columns.at(i).name, name) == 0)
            return i;
    }
    return -1;
}
