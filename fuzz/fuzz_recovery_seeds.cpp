// Writes seed sms.db files for fuzz_recovery into the folder given: both
// schema generations in the shapes phones write, with deleted rows in
// freeblocks and on free pages, and a file whose free pages hold a repeated
// two-byte pattern.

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
        // Enough messages for several leaves, so that deleting frees some;
        // every seed stays small, as libFuzzer sizes its inputs by the largest.
        options.messages = 80;
        const QString pattern = makeSeed(folder, "ios5-pattern-1024.db", options, 0.9);
        if (RecoveryFixture::patternFreePages(pattern, QByteArray::fromHex("817f")) == 0)
            throw std::runtime_error("the pattern seed has no free page");
    } catch (const std::exception &e) {
        fprintf(stderr, "fuzz_recovery_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
