// Deleted-message recovery benchmark.
//
//   recovery_bench [--schema 5|6] [--messages N] [--chats N] [--page-size N] [--seed N] [--share S]...
//       generates an sms.db, deletes each share of its messages (secure_delete off), runs the
//       recovery into a recovery database and prints what came back, against what was deleted,
//       with the time beside a plain read of the file. Default shares: 1/3 (frees no page) and
//       0.9 (frees pages and leaves copies of live rows behind).
//   recovery_bench --db <sms.db> [--mcc CODE]
//       copies an existing sms.db (with its -wal and -shm) into a source folder, recovers, and
//       prints each stored message as one JSON object per line, then the counts.
//
// The data folder lives in a temporary folder; nothing of the user's is touched.

#include "absiosmessagedb.h"
#include "countrylibdb.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "messagerecycledb.h"
#include "recoveryfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

struct Args
{
    int schema = 6;
    int messages = 10000;
    int chats = 50;
    int pageSize = 4096;
    quint32 seed = 7;
    QList<double> shares;
    QString db;
    QString mcc;
};

struct Recovery
{
    MsgDataPtr data;
    QList<RecycledMessage> stored;
    double recoverSeconds = 0;
    double mergeSeconds = 0;
};

void usage()
{
    std::fprintf(stderr, "usage: recovery_bench [--schema 5|6] [--messages N] [--chats N] [--page-size N] "
                         "[--seed N] [--share S]...\n       recovery_bench --db <sms.db> [--mcc CODE]\n");
}

bool parse(const QStringList &arguments, Args &args)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments.at(i);
        if (i + 1 >= arguments.size())
            return false;
        const QString value = arguments.at(++i);
        bool ok = true;
        if (name == "--schema")
            args.schema = value.toInt(&ok);
        else if (name == "--messages")
            args.messages = value.toInt(&ok);
        else if (name == "--chats")
            args.chats = value.toInt(&ok);
        else if (name == "--page-size")
            args.pageSize = value.toInt(&ok);
        else if (name == "--seed")
            args.seed = value.toUInt(&ok);
        else if (name == "--share")
            args.shares.append(value.toDouble(&ok));
        else if (name == "--db")
            args.db = value;
        else if (name == "--mcc")
            args.mcc = value;
        else
            return false;
        if (!ok)
            return false;
    }
    if (args.schema != 5 && args.schema != 6)
        return false;
    if (args.shares.isEmpty())
        args.shares = {1.0 / 3.0, 0.9};
    return true;
}

// The reader's whole road for one source: live chats, recovery, merge.
Recovery recover(const QString &folder, const QString &mcc)
{
    Recovery result;
    const QString path = RecoveryFixture::dbPath(folder);
    const int version = AbsIOSMessageDb::schemaVersion(path);
    QElapsedTimer timer;
    timer.start();
    if (version == 6) {
        IOS6MessageDb db(QDir(folder), mcc, false);
        db.chats(result.data);
        db.loadDeletedHandles(nullptr);
        db.loadDeletedMessages(result.data->chatList(), nullptr);
        result.recoverSeconds = timer.nsecsElapsed() / 1e9;
        timer.restart();
        db.recycledMessages(result.data);
        result.mergeSeconds = timer.nsecsElapsed() / 1e9;
        result.stored = db.recycleDb()->loadMessages();
    } else {
        IOS5MessageDb db(QDir(folder), mcc);
        db.chats(result.data);
        db.loadDeletedMessages(nullptr);
        result.recoverSeconds = timer.nsecsElapsed() / 1e9;
        timer.restart();
        db.recycledMessages(result.data);
        result.mergeSeconds = timer.nsecsElapsed() / 1e9;
        result.stored = db.recycleDb()->loadMessages();
    }
    return result;
}

// Reads the whole file once, touching every byte, as the floor for any scan.
double plainReadSeconds(const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    quint64 sum = 0;
    for (const char c : bytes)
        sum += quint8(c);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (sum == 1)
        std::printf(" "); // keeps the sum alive
    return seconds;
}

int generated(const Args &args)
{
    for (const double share : args.shares) {
        QTemporaryDir sourceDir;
        const QString folder = sourceDir.path();
        const QString path = RecoveryFixture::dbPath(folder);
        RecoveryFixture::Options options;
        options.schema = args.schema;
        options.messages = args.messages;
        options.chats = args.chats;
        options.pageSize = args.pageSize;
        options.seed = args.seed;
        QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
        const int deleted = RecoveryFixture::deleteShare(path, messages, share, args.seed + 1);

        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        file.close();

        // What the reader makes of each address and date, to compare with.
        CountryLibDb countries(args.mcc);
        const Country country = countries.countryBySn(options.countryCode);
        QSet<QString> liveTexts;
        QHash<QString, const RecoveryFixture::Message *> byText;
        int surviving = 0;
        for (const RecoveryFixture::Message &m : messages) {
            byText.insert(m.text, &m);
            if (!m.deleted)
                liveTexts.insert(m.text);
            else if (bytes.contains(m.text.toUtf8()))
                ++surviving;
        }

        const double readSeconds = plainReadSeconds(path);
        const Recovery result = recover(folder, args.mcc);

        int correct = 0, correctSurviving = 0, damaged = 0, invented = 0, liveStored = 0, liveShown = 0;
        QSet<QString> correctTexts;
        for (const RecycledMessage &s : result.stored) {
            if (liveTexts.contains(s.text)) {
                ++liveStored;
                continue;
            }
            const RecoveryFixture::Message *m = byText.value(s.text, nullptr);
            if (m) {
                if (s.date == m->date && s.handle == normalizePhoneNumber(country, m->address)
                    && !correctTexts.contains(s.text)) {
                    correctTexts.insert(s.text);
                    ++correct;
                    if (bytes.contains(s.text.toUtf8()))
                        ++correctSurviving;
                }
                continue;
            }
            bool part = false;
            for (auto it = byText.constBegin(); it != byText.constEnd() && !part; ++it)
                part = it.key().contains(s.text);
            ++(part ? damaged : invented);
        }
        for (const _MsgMessage *m : result.data->messages) {
            if (m->isDeleted && liveTexts.contains(m->text))
                ++liveShown;
        }

        std::printf("schema %d, %d messages in %d chats, %d-byte pages, %.1f%% deleted\n", args.schema, args.messages,
                    args.chats, args.pageSize, share * 100);
        std::printf("  file                  %.2f MB\n", bytes.size() / 1048576.0);
        std::printf("  deleted rows          %d\n", deleted);
        std::printf("  surviving rows        %d (whole text still in the file)\n", surviving);
        std::printf("  recovered correctly   %d (%d of the surviving: %.2f%%)\n", correct, correctSurviving,
                    surviving ? 100.0 * correctSurviving / surviving : 100.0);
        std::printf("  damaged rows          %d\n", damaged);
        std::printf("  invented rows         %d\n", invented);
        std::printf("  live rows stored      %d\n", liveStored);
        std::printf("  live rows shown       %d (after the merge)\n", liveShown);
        std::printf("  stored in all         %d\n", int(result.stored.size()));
        std::printf("  recovery              %.3f s (live chats, handles, messages), %.2f MB/s\n",
                    result.recoverSeconds, bytes.size() / 1048576.0 / qMax(result.recoverSeconds, 1e-9));
        std::printf("  merge                 %.3f s\n", result.mergeSeconds);
        std::printf("  plain read            %.4f s (recovery takes %.0fx as long)\n", readSeconds,
                    result.recoverSeconds / qMax(readSeconds, 1e-9));
        std::fflush(stdout);
    }
    return 0;
}

int existing(const Args &args)
{
    QTemporaryDir sourceDir;
    const QString folder = sourceDir.path();
    const QString target = RecoveryFixture::dbPath(folder);
    QDir().mkpath(QFileInfo(target).absolutePath());
    for (const QString &suffix : {QString(), QString("-wal"), QString("-shm")}) {
        const QString from = args.db + suffix;
        if (QFile::exists(from) && !QFile::copy(from, target + suffix)) {
            std::fprintf(stderr, "recovery_bench: cannot copy %s\n", qUtf8Printable(from));
            return 1;
        }
    }
    if (!QFile::exists(target)) {
        std::fprintf(stderr, "recovery_bench: no file %s\n", qUtf8Printable(args.db));
        return 1;
    }
    const double readSeconds = plainReadSeconds(target);
    const Recovery result = recover(folder, args.mcc);
    for (const RecycledMessage &s : result.stored) {
        QJsonObject line;
        line.insert("text", s.text);
        line.insert("date", s.date);
        line.insert("address", s.handle);
        line.insert("chat", s.chatIdentifier);
        line.insert("service", s.service);
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    }
    int shown = 0;
    for (const _MsgMessage *m : result.data->messages)
        shown += m->isDeleted ? 1 : 0;
    std::printf("stored %d, shown after the merge %d, recovery %.3f s, merge %.3f s, plain read %.4f s\n",
                int(result.stored.size()), shown, result.recoverSeconds, result.mergeSeconds, readSeconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Args args;
    if (!parse(app.arguments(), args)) {
        usage();
        return 2;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    try {
        return args.db.isEmpty() ? generated(args) : existing(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "recovery_bench: %s\n", e.what());
        return 1;
    }
}
