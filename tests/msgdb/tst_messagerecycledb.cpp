#include "messagerecycledb.h"
#include "sqlite_qt.h"
#include "streamtypedbody.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

_MsgMessage sampleMessage(const QString &guid, int date, int fromMe, const QString &text)
{
    _MsgMessage message;
    message.guid = guid;
    message.date = date;
    message.is_from_me = fromMe;
    message.text = text;
    message.handle_id = 7;
    message.service = "SMS";
    message.account = "e:";
    message.version = 10;
    message.type = 0;
    message.error = 0;
    message.date_read = date + 1;
    message.date_delivered = date + 2;
    message.is_read = 1;
    message.is_sent = fromMe;
    message.cache_roomnames = QString();
    return message;
}

QStringList names(Sqlite3DB &db, const QString &type)
{
    QStringList result;
    Sqlite3Cursor cursor = db.queryThrow(
        Sqlite3Sql("select name from sqlite_master where type=? and name not like 'sqlite_%' order by name").addTextParam(type));
    while (cursor.moveNext())
        result << cursor.getText("name");
    return result;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMessageRecycleDb : public QObject
{
    Q_OBJECT

private slots:
    void createsSchemaOnFirstUse();
    void keepsExistingFileWhenOpeningFails();
    void createsNothingWhenCreationFails();
    void storesGuidOnlyWhenShaped_data();
    void storesGuidOnlyWhenShaped();
    void storesAndLoadsMessage();
    void recoveredTextFromAttributedBody();
    void findsDuplicatesByGuidOrContent();
    void setsNumberOfStoredMessageOnly();
    void handlesBySourceRowid();
    void skipsMarkedRows();
};

void TestMessageRecycleDb::createsSchemaOnFirstUse()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("recycle.db");
    {
        MessageRecycleDb db(path);
        QVERIFY2(!QFile::exists(path), "constructing must not touch the file");
        QCOMPARE(db.loadHandles().size(), 0);
        QVERIFY(QFile::exists(path));
        QCOMPARE(names(db, "table"), QStringList({"chat", "handle", "message"}));
        QCOMPARE(names(db, "index"),
                 QStringList({"chat_idx_identifier", "chat_idx_src_rowid", "handle_idx_src_rowid",
                              "message_idx_chat_date", "message_idx_chat_identifier", "message_idx_handle_id",
                              "message_idx_src_rowid"}));
        _MsgHandle handle;
        handle.id = "+8613812345678";
        QVERIFY(db.insertHandle(handle, 3) > 0);
    }
    QVERIFY2(QDir(dir.path()).entryList(QDir::Files) == QStringList("recycle.db"), "no temporary file is left");
    // A second object opens the same file: the row is still there.
    MessageRecycleDb again(path);
    QCOMPARE(again.loadHandles().size(), 1);
}

void TestMessageRecycleDb::keepsExistingFileWhenOpeningFails()
{
    // A recycle.db that cannot be read holds what the user recovered: it is
    // never replaced or rewritten, and the object stays closed.
    QTemporaryDir dir;
    const QString path = dir.filePath("recycle.db");
    QByteArray garbage(4096, 'x');
    garbage.replace(0, 16, "not a database..");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    MessageRecycleDb db(path);
    QVERIFY_EXCEPTION_THROWN(db.loadMessages(), std::exception);
    QVERIFY(!db.isOpen());
    QVERIFY_EXCEPTION_THROWN(db.insertHandle(_MsgHandle(), 0), std::exception);
    QCOMPARE(fileBytes(path), garbage);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList("recycle.db"));
}

void TestMessageRecycleDb::createsNothingWhenCreationFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing-folder/recycle.db");
    MessageRecycleDb db(path);
    QVERIFY_EXCEPTION_THROWN(db.loadHandles(), std::exception);
    QVERIFY(!db.isOpen());
    QVERIFY(!QFile::exists(path));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestMessageRecycleDb::storesGuidOnlyWhenShaped_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<bool>("kept");
    QTest::newRow("short text") << "12345" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("hexadecimal GUID") << "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" << true;
    QTest::newRow("letters beyond F") << "zzzzzzzz-yyyy-xxxx-wwww-vvvvvvvvvvvv" << true;
    QTest::newRow("GUID with a prefix") << "p:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" << false;
    QTest::newRow("group too long") << "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90" << false;
}

void TestMessageRecycleDb::storesGuidOnlyWhenShaped()
{
    QFETCH(QString, guid);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    const _MsgMessage message = sampleMessage(guid, 100, 0, "text");
    db.insertMessage(message, "chat", "addr", 0);
    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    if (kept) {
        QCOMPARE(loaded.first().guid, guid);
    } else {
        static const QRegularExpression made("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
        QVERIFY2(made.match(loaded.first().guid).hasMatch(), qPrintable(loaded.first().guid));
    }
    QCOMPARE(message.guid, guid); // the record itself is not changed
}

void TestMessageRecycleDb::storesAndLoadsMessage()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    _MsgMessage full = sampleMessage("11111111-2222-3333-4444-555555555555", 500000000, 1, QString::fromUtf8("caf\u00e9 \u2603"));
    full.service_center = "+8613800200500";
    full.subject = "subject";
    full.country = "cn";
    full.attributedBody = QByteArray("\x04\x0bstreamtyped\x00", 14);
    full.replace = 2;
    full.handle_id = 0x123456789LL;
    full.is_delivered = 1;
    full.was_deduplicated = 1;
    full.item_type = 2; // not a column of the store
    _MsgAttachment attachment;
    full.attachments.insert("1", &attachment);
    const qint64 first = db.insertMessage(full, "+8613812345678", "+8613812345678", 42);

    _MsgMessage bare = sampleMessage("22222222-2222-3333-4444-555555555555", 600000000, 0, QString());
    const qint64 second = db.insertMessage(bare, QString(), QString(), 0);
    QVERIFY(second > first);

    Sqlite3Cursor raw = db.queryThrow(Sqlite3Sql("select * from message where rowid=?").addInt64Param(second));
    QVERIFY(raw.moveNext());
    for (const char *column : {"service_center", "subject", "country", "attributedBody", "src_rowid"})
        QVERIFY2(raw.isNull(column), column);
    QVERIFY2(!raw.isNull("text") && !raw.isNull("chat_identifier") && !raw.isNull("handle"),
             "text, chat identifier and handle are written even when empty");

    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 2);
    const RecycledMessage &a = loaded.at(0).rowid == -2047483648LL - first ? loaded.at(0) : loaded.at(1);
    QCOMPARE(a.rowid, -2047483648LL - first);
    QVERIFY(a.isDeleted);
    QCOMPARE(a.key, qint64(0));
    QCOMPARE(a.guid, full.guid);
    QCOMPARE(a.text, full.text);
    QCOMPARE(a.service_center, full.service_center);
    QCOMPARE(a.subject, full.subject);
    QCOMPARE(a.country, full.country);
    QCOMPARE(a.attributedBody, full.attributedBody);
    QCOMPARE(a.replace, 2);
    QCOMPARE(a.handle_id, full.handle_id);
    QCOMPARE(a.date, full.date);
    QCOMPARE(a.date_read, full.date_read);
    QCOMPARE(a.date_delivered, full.date_delivered);
    QCOMPARE(a.is_from_me, 1);
    QCOMPARE(a.is_delivered, 1);
    QCOMPARE(a.was_deduplicated, 1);
    QCOMPARE(a.cache_has_attachments, 1);
    QCOMPARE(a.item_type, 0);
    QCOMPARE(a.other_handle, -1);
    QVERIFY(a.attachments.isEmpty());
    QCOMPARE(a.chatIdentifier, QString("+8613812345678"));
    QCOMPARE(a.handle, QString("+8613812345678"));
    QCOMPARE(static_cast<const _MsgMessage &>(a).handle, static_cast<_MsgHandle *>(nullptr));

    Sqlite3Cursor src = db.queryThrow(Sqlite3Sql("select src_rowid from message where rowid=?").addInt64Param(first));
    QVERIFY(src.moveNext());
    QCOMPARE(src.getInt64("src_rowid"), qint64(42));
}

void TestMessageRecycleDb::recoveredTextFromAttributedBody()
{
    // A recovered row of a newer phone: text NULL, the text in the body.
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    _MsgMessage recovered = sampleMessage("33333333-2222-3333-4444-555555555555", 700000000, 0, QString());
    recovered.attributedBody = streamtypedBody(QString::fromUtf8("récupéré").toUtf8());
    db.insertMessage(recovered, "+15550100", "+15550100", 7);

    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    QVERIFY(loaded.first().text.isEmpty());
    QCOMPARE(loaded.first().attributedBody, recovered.attributedBody);
    QCOMPARE(loaded.first().listText(), QString::fromUtf8("récupéré"));
}

void TestMessageRecycleDb::findsDuplicatesByGuidOrContent()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    const _MsgMessage stored = sampleMessage("12345", 1000, 0, "same text");
    const qint64 id = db.insertMessage(stored, "c", "h", 0);
    // The guid was replaced on storing; the content half of the rule still finds it.
    QCOMPARE(db.findMessage(stored), id);
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1000, 0, "same text")), id);
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1000, 1, "same text")), qint64(0));
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1001, 0, "same text")), qint64(0));
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1000, 0, "other text")), qint64(0));
    const _MsgMessage shaped = sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 5, 0, "x");
    const qint64 shapedId = db.insertMessage(shaped, "c", "h", 0);
    QCOMPARE(db.findMessage(sampleMessage(shaped.guid, 9, 1, "different")), shapedId);
}

void TestMessageRecycleDb::setsNumberOfStoredMessageOnly()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    const _MsgMessage stored = sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 10, 0, "a");
    db.insertMessage(stored, "", "", 0);
    db.beginTransaction();
    db.setMessageNumber(stored, "+12125550123", "+12125550123");
    db.setMessageNumber(sampleMessage("not stored", 11, 0, "b"), "+1", "+1"); // changes nothing, raises nothing
    db.endTransaction(true);
    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().chatIdentifier, QString("+12125550123"));
    QCOMPARE(loaded.first().handle, QString("+12125550123"));
}

void TestMessageRecycleDb::handlesBySourceRowid()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    _MsgHandle stored;
    stored.id = "friend@example.com";
    stored.service = "iMessage";
    stored.country = "us";
    stored.uncanonicalized_id = "Friend@Example.com";
    const qint64 id = db.insertHandle(stored, 9);
    _MsgHandle noSource;
    noSource.id = "+8613812345678";
    db.insertHandle(noSource, 0);
    _MsgHandle negative;
    negative.id = "+8613812345679";
    db.insertHandle(negative, -4);

    QCOMPARE(db.findHandle(stored), id);
    _MsgHandle otherService = stored;
    otherService.service = "SMS";
    QCOMPARE(db.findHandle(otherService), qint64(0));

    const _MsgHandle found = db.handleBySrcRowid(9);
    QCOMPARE(found.rowid, qint64(9));
    QCOMPARE(found.id, stored.id);
    QCOMPARE(found.service, stored.service);
    QCOMPARE(found.uncanonicalized_id, stored.uncanonicalized_id);
    QVERIFY(found.country.isEmpty());

    const _MsgHandle missing = db.handleBySrcRowid(0);
    QCOMPARE(missing.rowid, qint64(0));
    QVERIFY(missing.id.isEmpty());
    QCOMPARE(missing.service, QString("SMS"));

    Sqlite3Cursor nulls = db.queryThrow("select count(*) as n from handle where src_rowid is null");
    QVERIFY(nulls.moveNext());
    QCOMPARE(nulls.getInt("n"), 2);
    QCOMPARE(db.loadHandles().size(), 3);
    QVERIFY_EXCEPTION_THROWN(db.insertHandle(stored, 0), std::exception); // unique by id and service
}

void TestMessageRecycleDb::skipsMarkedRows()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    db.insertMessage(sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-000000000001", 1, 0, "kept"), "", "", 0);
    const qint64 skipped = db.insertMessage(sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-000000000002", 2, 0, "skipped"), "", "", 0);
    db.executeThrow(Sqlite3Sql("update message set is_skip=1 where rowid=?").addInt64Param(skipped));
    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().text, QString("kept"));
}

QTEST_GUILESS_MAIN(TestMessageRecycleDb)
#include "tst_messagerecycledb.moc"
