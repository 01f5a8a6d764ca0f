// Fuzz target: any bytes as a backup file list (Manifest.mbdb) and as a
// keybag. Nothing may crash, read past the input, allocate without bound or
// hang.

#include "backupkeybag.h"
#include "mbdbrecord.h"

#include <QBuffer>

#include <cstdint>
#include <stdexcept>

namespace {

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    try {
        const MbdbManifest records = readMbdb(buffer);
        for (const MbdbRecord &record : records) {
            (void)record.isFolder();
            (void)record.linkTarget.toString();
        }
    } catch (const std::runtime_error &) {
    }

    const BackupKeyBag keyBag = parseKeyBag(bytes);
    for (const auto &entry : keyBag.classKeys)
        (void)keyBagInt(entry, QStringLiteral("WRAP"));
    (void)unwrapFileKey(keyBag, 3, bytes.left(40));
    return 0;
}
