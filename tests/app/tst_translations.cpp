#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Keys are the program's own ids ("IDS_..."); a plain English source text
// reads well untranslated and needs no entry.
bool isKey(const QString &source)
{
    return source.startsWith(QLatin1String("IDS_"));
}

struct Message
{
    QString context;
    QString source;
};

// The (context, source) pairs of a .ts file, in file order.
QList<Message> readTs(const QString &path)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            messages.append({context, xml.readElementText()});
    }
    return messages;
}

// The keys of the .ts file that have a text, in any context.
QSet<QString> translatedKeys(const QString &path)
{
    QSet<QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    QXmlStreamReader xml(&file);
    QString source;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation") && !xml.readElementText().isEmpty())
            keys.insert(source);
    }
    return keys;
}

} // namespace

// Every key that the sources translate reads as English: a key without a text
// shows to the user as the raw key.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keyHasText_data();
    void keyHasText();
    void everyKeyLiteralHasText_data();
    void everyKeyLiteralHasText();
    void loaderTexts_data();
    void loaderTexts();

private:
    QTranslator m_translator;
    QList<Message> m_used;
};

void TestTranslations::initTestCase()
{
    Q_INIT_RESOURCE(translations);
    QVERIFY(m_translator.load(QStringLiteral(":/en.qm")));

    // lupdate finds tr(), translate() and the NOOP markers with the context
    // each is looked up in, in the C++ sources and the forms.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString listed = work.filePath("used.ts");
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    lupdate.start(QStringLiteral(LUPDATE_PATH), {"-silent", "-no-obsolete", "-locations", "none",
                                                 QStringLiteral(SOURCE_DIR "/src"), "-ts", listed});
    QVERIFY2(lupdate.waitForFinished(120000), qPrintable(lupdate.errorString()));
    QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
             lupdate.readAll().constData());
    m_used = readTs(listed);
    // A run that found nothing would pass every row: a key known to be used.
    bool known = false;
    for (const Message &message : qAsConst(m_used))
        known = known || (message.context == "MainWindow" && message.source == "IDS_SUC_CLEAR_CACHE");
    QVERIFY2(known, qPrintable(QString("lupdate listed %1 texts").arg(m_used.size())));
}

void TestTranslations::keyHasText_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    for (const Message &message : qAsConst(m_used)) {
        if (isKey(message.source)) {
            QTest::newRow(qPrintable(message.context + "/" + message.source)) << message.context << message.source;
        }
    }
}

// Looked up as the program does, in the key's own context.
void TestTranslations::keyHasText()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    const QString text = m_translator.translate(context.toUtf8().constData(), source.toUtf8().constData());
    QVERIFY2(!text.isEmpty(), qPrintable(QString("no English text for %1 in context %2").arg(source, context)));
}

void TestTranslations::everyKeyLiteralHasText_data()
{
    // A key handed through a helper of our own is not seen by lupdate: every
    // key literal of the sources needs a text in some context at least.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QSet<QString> seen;
    for (const Message &message : qAsConst(m_used))
        seen.insert(message.source);
    const QRegularExpression literal(QStringLiteral("\"(IDS_(?:[^\"\\\\\\n]|\\\\.)*)\""));
    QDirIterator files(QStringLiteral(SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QString code = QString::fromUtf8(file.readAll());
        QRegularExpressionMatchIterator matches = literal.globalMatch(code);
        while (matches.hasNext()) {
            QString key = matches.next().captured(1);
            key.replace(QLatin1String("\\\""), QLatin1String("\""));
            if (seen.contains(key))
                continue;
            const QString file = QDir(QStringLiteral(SOURCE_DIR)).relativeFilePath(path);
            QTest::newRow(qPrintable(file + ": " + key)) << file << key;
        }
    }
}

void TestTranslations::everyKeyLiteralHasText()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    static const QSet<QString> keys = translatedKeys(QStringLiteral(SOURCE_DIR "/resources/en.ts"));
    QVERIFY2(keys.contains(key), qPrintable(QString("%1: no English text for %2").arg(file, key)));
}

QTEST_MAIN(TestTranslations)
// The recovery's progress texts say what the form waits for, in the words
// the users know from the loading of a backup.
void TestTranslations::loaderTexts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("english");
    QTest::newRow("messages") << "IDS_LOADING_IOS_DELETED_MESSAGES" << "Loading deleted messages...";
    QTest::newRow("conversations") << "IDS_LOADING_IOS_DELETED_HANDLES" << "Loading deleted conversations...";
}

void TestTranslations::loaderTexts()
{
    QFETCH(QString, source);
    QFETCH(QString, english);
    QCOMPARE(m_translator.translate("IOSLoadDeletedMessagesThread", source.toUtf8().constData()), english);
}

#include "tst_translations.moc"
