#include "bubblemarkup.h"
#include "datafolder.h"
#include "exportformats.h"
#include "ios6fixture.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "sourcenodes.h"
#include "sqlite_qt.h"
#include "streamtypedbody.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

static void initTranslations()
{
    Q_INIT_RESOURCE(translations);
}

namespace {

const QString kBodyOnly = QString::fromUtf8("Текст только в теле \xe2\x98\x95");
const QString kLongBody = QStringLiteral("long ") + QString(200, QLatin1Char('z'));
const QString kLoose = QStringLiteral("Newest, in no chat");

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

// A phone as users meet them: two texts kept only in attributedBody (text
// NULL, as newer phones write them) and a newest message, from a handle no
// chat lists, without a chat_message_join row.
void writePhone(const QString &folder)
{
    const QString path = Ios6Fixture::smsDbPath(folder);
    Ios6Fixture::createDatabase(
        path, Ios6Fixture::schemaSql(Ios6Fixture::Later) +
                  "\nINSERT INTO handle (ROWID, id, country, service) VALUES (1, '+15550100', 'us', 'iMessage'), "
                  "(2, '+15550102', 'us', 'iMessage');"
                  "\nINSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login) "
                  "VALUES (1, 'iMessage;-;+15550100', 45, 3, '+15550100', 'iMessage', 'E:');"
                  "\nINSERT INTO chat_handle_join VALUES (1, 1);");
    Sqlite3DB db;
    db.openThrow(path, 2);
    const QList<QPair<QString, QByteArray>> rows = {
        {QStringLiteral("Hello"), QByteArray()},
        {QString(), streamtypedBody(kBodyOnly.toUtf8())},
        {QString(), streamtypedBody(kLongBody.toUtf8())},
    };
    for (int i = 0; i < rows.size(); ++i) {
        Sqlite3Sql insert("INSERT INTO message (ROWID, guid, text, attributedBody, handle_id, service, date) "
                          "VALUES (?, ?, ?, ?, 1, 'iMessage', ?)");
        insert.addInt64Param(i + 1).addTextParam(QStringLiteral("M%1").arg(i + 1));
        if (rows[i].first.isNull())
            insert.addNullParam();
        else
            insert.addTextParam(rows[i].first);
        if (rows[i].second.isEmpty())
            insert.addNullParam();
        else
            insert.addBlobParam(rows[i].second);
        insert.addInt64Param((700000000LL + i * 60) * 1000000000LL);
        db.executeThrow(insert);
        db.executeThrow(Sqlite3Sql("INSERT INTO chat_message_join VALUES (1, ?)").addInt64Param(i + 1));
    }
    db.executeThrow(Sqlite3Sql("INSERT INTO message (ROWID, guid, text, handle_id, service, date) "
                               "VALUES (10, 'M10', ?, 2, 'iMessage', ?)")
                        .addTextParam(kLoose)
                        .addInt64Param(700001000LL * 1000000000LL));
    db.close();
}

} // namespace

// Drives the main window on a start-up phone whose texts a reader of the
// text column alone would miss: texts only in attributedBody, and a live
// message that no chat joins. They must show in the list, the bubbles, the
// search and a text export, and the phone's file must stay as it was.
class TestPhoneTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void textsShownSearchedAndExported();

private:
    QTemporaryDir m_home;
    QTranslator m_translator;
};

void TestPhoneTexts::initTestCase()
{
    initTranslations();
    QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));
    QCoreApplication::installTranslator(&m_translator);
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/data").toUtf8());
    qunsetenv("CHATRESCUE_WEB_HOST");
    writePhone(appDataDir().absoluteFilePath("virtual_ios/phone"));
}

void TestPhoneTexts::textsShownSearchedAndExported()
{
    const QString folder = appDataDir().absoluteFilePath("virtual_ios/phone");
    const QString dbPath = Ios6Fixture::smsDbPath(folder);
    const QByteArray before = fileDigest(dbPath);
    QVERIFY(!before.isEmpty());
    QTemporaryDir exportDir;
    {
        MessageBoxSink boxes;
        MainWindow window;
        // The start-up phones load once the event loop runs; here at once.
        window.openStartupPhones();
        auto *sourceView = window.findChild<QTreeView *>("treeViewDS");
        auto *listView = window.findChild<QTreeView *>("treeViewSMS");
        auto *tree = qobject_cast<ItemModelMain *>(sourceView->model());
        auto *list = qobject_cast<ItemModelSms *>(listView->model());
        QVERIFY(tree && list);
        QCOMPARE(tree->deviceRoot()->children.size(), 1);
        auto *phone = static_cast<_AbsDBItemNode *>(tree->deviceRoot()->children.first());

        // The loose message's handle has a conversation of its own, made up.
        QCOMPARE(phone->children.size(), 2);
        int madeUp = 0;
        for (AbsTreeItemModel::_ItemNode *child : phone->children) {
            const auto *chatNode = static_cast<_ChatSessionItemNode *>(child);
            madeUp += chatNode->chats.size() == 1 && isMadeUpChat(chatNode->chats.first());
            // Red is for recovered messages; these are live ones.
            QVERIFY2(!tree->indexOf(child).data(Qt::ForegroundRole).isValid(), qPrintable(child->text));
        }
        QCOMPARE(madeUp, 1);

        sourceView->setCurrentIndex(tree->indexOf(phone));
        QCOMPARE(list->rowCount(), 4);
        QStringList listed;
        for (int row = 0; row < list->rowCount(); ++row) {
            listed << list->index(row, 3).data().toString();
            QVERIFY2(!ItemModelSms::messageOf(list->index(row, 0))->isDeleted, "live messages are not recovered ones");
        }
        QVERIFY2(listed.contains(kBodyOnly), qPrintable(listed.join(QLatin1Char('|'))));
        QVERIFY2(listed.contains(kLongBody), qPrintable(listed.join(QLatin1Char('|'))));
        QVERIFY2(listed.contains(kLoose), qPrintable(listed.join(QLatin1Char('|'))));

        // The search finds a text that only the body holds.
        auto *keyword = window.findChild<QLineEdit *>("txtSMSKeyword");
        keyword->setText(QString::fromUtf8("только"));
        emit keyword->returnPressed();
        QVERIFY(boxes.boxes.isEmpty());
        const _MsgMessage *found = ItemModelSms::messageOf(listView->currentIndex());
        QVERIFY(found);
        QCOMPARE(found->rowid, qint64(2));

        // The bubbles of the page, as the bubble view is given them.
        const QString page = bubblePageMarkup(list->messages(), QVector<int>{0}, 1, viewFileRefs());
        for (const QString &text : {kBodyOnly, kLongBody, kLoose})
            QVERIFY2(page.contains(text.toHtmlEscaped()), qPrintable(text));

        // A text export of the shown messages.
        const QString txt = exportDir.filePath("messages.txt");
        {
            ExportMessagesTxt exporter(txt);
            exporter.begin();
            for (const _MsgMessage *message : list->messages())
                exporter.exportMessage(message);
            exporter.end();
        }
        QFile file(txt);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString exported = QString::fromUtf8(file.readAll());
        for (const QString &text : {kBodyOnly, kLongBody, kLoose})
            QVERIFY2(exported.contains(text), qPrintable(exported));
    }
    // Start-up, browsing, search, export and exit only read the phone's file.
    QCOMPARE(fileDigest(dbPath), before);
    QVERIFY(!QFile::exists(dbPath + "-wal"));
}

QTEST_MAIN(TestPhoneTexts)
#include "tst_phonetexts.moc"
