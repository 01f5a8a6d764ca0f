#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builders of sms.db files in the phone's own iOS 6-and-later layout, from SQL,
// for the readers, the writers and the deleted-message recovery.
namespace Ios6Fixture {

enum Layout {
    // The tables and columns of an iOS 6 phone: 38 message columns, no group_id,
    // attachments without user_info, transfer_name and total_bytes; dates in seconds.
    Ios6,
    // A later phone: the later message, chat and attachment columns (and one
    // the program does not know); dates in nanoseconds.
    Later,
};

// The CREATE statements of a phone's sms.db, with its two attachment triggers
// that call the functions the phone registers.
QString schemaSql(Layout layout);

// "<folder>/file-relay/var/mobile/Library/SMS/sms.db".
QString smsDbPath(const QString &sourceFolder);
// "<folder>/file-relay/var/mobile/Library/AddressBook".
QString addressBookDir(const QString &sourceFolder);

// Creates a database at path (parent folders made) and runs the SQL on it.
// Throws std::runtime_error with SQLite's message.
void createDatabase(const QString &path, const QString &sql);
// Runs SQL on an existing database.
void execSql(const QString &path, const QString &sql);

// The sample rows (see ios6fixture.cpp for what they hold and why).
QString sampleRowsSql(Layout layout);
// Writes the sample sms.db into a source folder; returns its path.
QString createSample(const QString &sourceFolder, Layout layout);
// An address book with the person "Li Lei" for the sample's first handle.
void createSampleAddressBook(const QString &sourceFolder);

// A phone where a participant left: handle 5, a United States number with its
// own country "us" (named "Ann Smith" by the sample address book), is in no
// chat_handle_join row, while its row and its messages are kept, as the
// phone's triggers keep a handle that a message names. Chat 1 is a group of
// handles 1 and 2 that 5 left; chat 2 the one-to-one chat of 5, which lists
// nobody. Messages: 1 from 1 and 2 from 5 in chat 1; 3 from 5 and 4 sent to 5
// in chat 2. The later layout adds 5 in chat 1, handle 1 removing 5 (item
// type 1, other_handle 5).
QString leftParticipantSql(Layout layout);

// A phone where a group of three lost one, as the phone leaves it: chat 1
// ("chat901", style 43) lists handle 1 (an e-mail address without contact)
// alone, while handle 5, a United States number with its own country "us"
// ("Ann Smith" in the sample address book), keeps its row and its messages.
// Chat 2 is the one-to-one iMessage chat of handle 6, the number of "Lei
// Li", whose join rows are gone: it lists nobody. Messages: 1 from
// 1, 2 from 5, 3 sent, 4 from 5 in chat 1; 5 from 6 and 6 sent to 6 in chat
// 2. The later layout adds 7 in chat 1, 5 leaving (item type 3).
QString groupListingOneSql(Layout layout);

// Sample dates in seconds since 2001-01-01, as the readers give them.
constexpr int sampleDate = 400000000;

// A received message whose text lives only in attributedBody, its text column
// NULL, as recent phones write it.
struct BodyOnlyMessage
{
    qint64 rowid;
    QString guid; // GUID-shaped, so that the recovery database keeps it
    QString text; // the string of its attributedBody
    QByteArray body;
    qint64 handle;
    qint64 chat;
    int date; // seconds since 2001-01-01
};
// Two in one second from one handle in one chat; two in another second from
// two handles in two chats; one whose blob declares 157 bytes for its 17.
QList<BodyOnlyMessage> bodyOnlyMessages();
// Inserts them and their chat joins into a database holding the sample rows.
QString bodyOnlyRowsSql(Layout layout);

// A phone of the iOS 6 layout whose texts read right to left, for the bubbles:
// one chat of texts in Arabic, Hebrew (plain, and with points) and Persian (a
// joiner inside words, Persian digits) of 60 to 1,500 characters, some with
// Latin words, digits and a line break, beside two left-to-right texts, one
// of them holding Arabic words, and one sentence of Arabic with a flight's
// Latin words and digits. Rows 1.. in date order, a minute apart.
struct RightToLeftText
{
    qint64 rowid;
    QString name;
    int characters;
    bool rightToLeft; // its first strong character
    bool sent;
};
QList<RightToLeftText> rightToLeftTexts();
// Writes that phone's sms.db into a source folder; returns its path.
QString createRightToLeftPhone(const QString &sourceFolder);

// The handle of damagedHandlePageSql()'s phone that stands on the handle
// table's damaged leaf page, and one past that page.
constexpr int kHandleOnDamagedPage = 100;
constexpr int kHandlePastDamagedPage = 402;

// Writes at path an sms.db of the iOS 6 layout whose handle table holds 400
// handles that no chat lists beside a group of two, filling many leaf pages,
// with 30 messages of the group ("live 1".."live 30") and deleted ones
// ("deleted <n> of handle <id>") of the group, of handle
// kHandlePastDamagedPage and, with `deletedOnDamagedPage`, of handle
// kHandleOnDamagedPage. With `damaged`, the leaf page of kHandleOnDamagedPage
// is overwritten with noise: SQLite calls the table malformed when a walk
// over it reaches that page, while a look-up of another row and the
// participants' join still read. Throws std::runtime_error.
void writeDamagedHandlePage(const QString &path, bool damaged, bool deletedOnDamagedPage);

} // namespace Ios6Fixture
