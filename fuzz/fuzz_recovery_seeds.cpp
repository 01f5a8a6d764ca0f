// Writes seed sms.db files for fuzz_recovery into the folder given: both
// schema generations in the shapes phones write, with deleted rows in
// freeblocks and on free pages, and a file of 64 KiB pages whose free pages
// hold a repeated two-byte pattern.

#include "recoveryfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

namespace {

QString makeSeed(const QDir &folder, const QString &name, RecoveryFixture::Options options, double share)
{
    QTemporaryDir dir;
    const QString path = RecoveryFixture::dbPath(dir.path());
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
    RecoveryFixture::deleteShare(path, messages, share, options.seed + 1);
    const QString target = folder.filePath(name);
    QFile::remove(target);
    if (!QFile::copy(path, target))
        throw std::runtime_error("cannot copy a seed");
    return target;
}

// Fills every page on the free-list (trunks aside) with the pattern.
void patternFreePages(const QString &path, const QByteArray &pattern)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open a seed");
    QByteArray bytes = file.readAll();
    auto u32 = [&bytes](qint64 at) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | quint8(bytes.at(int(at + i)));
        return v;
    };
    const qint64 pageSize = u32(16) >> 16 == 1 ? 65536 : u32(16) >> 16;
    const quint32 pages = quint32(bytes.size() / pageSize);
    for (quint32 trunk = u32(32); trunk >= 1 && trunk <= pages; trunk = u32((trunk - 1) * pageSize)) {
        const qint64 start = (trunk - 1) * pageSize;
        const quint32 count = qMin<quint32>(u32(start + 4), quint32(pageSize / 4 - 2));
        for (quint32 i = 0; i < count; ++i) {
            const quint32 leaf = u32(start + 8 + 4 * i);
            if (leaf >= 1 && leaf <= pages)
                bytes.replace(int((leaf - 1) * pageSize), int(pageSize), pattern.repeated(int(pageSize) / 2));
        }
        if (u32(start) == trunk)
            break;
    }
    file.seek(0);
    file.write(bytes);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_recovery_seeds FOLDER\n");
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    try {
        if (!folder.mkpath("."))
            throw std::runtime_error("cannot make the seed folder");
        RecoveryFixture::Options options;
        options.messages = 60;
        options.chats = 4;
        options.pageSize = 1024;
        makeSeed(folder, "ios6-1024.db", options, 1.0 / 3);
        options.laterColumns = options.recentColumns = true;
        makeSeed(folder, "ios6-recent-1024.db", options, 0.9);
        options = RecoveryFixture::Options();
        options.schema = 5;
        options.messages = 60;
        options.chats = 4;
        options.pageSize = 1024;
        options.phoneOrder = options.zeroedIMessageColumns = true;
        makeSeed(folder, "ios5-phone-1024.db", options, 0.9);
        options.phoneOrder = options.zeroedIMessageColumns = false;
        makeSeed(folder, "ios5-upgraded-1024.db", options, 1.0 / 3);
        options.pageSize = 65536;
        options.messages = 400;
        const QString pattern = makeSeed(folder, "ios5-pattern-65536.db", options, 0.9);
        patternFreePages(pattern, QByteArray::fromHex("817f"));
    } catch (const std::exception &e) {
        fprintf(stderr, "fuzz_recovery_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
