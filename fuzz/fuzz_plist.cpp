// Fuzz target: any bytes as a property list, the way a backup's
// Manifest.plist and an iOS 5 chat's participants blob are read. Nothing may
// crash, overflow the stack, build nodes without bound or hang.

#include "plistnode.h"

#include <cstdint>

namespace {

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

// Reads every value the way the readers do, a bounded number of levels down.
void visit(const PlistNode &node, int depth)
{
    if (depth > 8)
        return;
    (void)node.toString();
    (void)node.toUInt64();
    (void)node.toByteArray();
    (void)node.toDateTime();
    for (int i = 0; i < node.arraySize() && i < 64; ++i)
        visit(node.arrayItem(i), depth + 1);
    const QMap<QString, PlistNode> map = node.toMap();
    int seen = 0;
    for (auto it = map.cbegin(); it != map.cend() && seen < 64; ++it, ++seen)
        visit(it.value(), depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const PlistNode root = PlistNode::fromBytes(bytes);
    visit(root, 0);
    (void)root.dictItem(QStringLiteral("IsEncrypted")).toBool();
    (void)root.dictItem(QStringLiteral("BackupKeyBag")).toByteArray();
    // What is written back must read again.
    const QByteArray binary = root.toBinary();
    if (!binary.isEmpty())
        (void)PlistNode::fromBytes(binary).isNone();
    return 0;
}
