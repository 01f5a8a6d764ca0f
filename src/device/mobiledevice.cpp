/*
 * Wraps the mobile-device framework for the rest of the program: each framework function is looked
 * up by name and skipped or reported when missing, lockdown sessions are opened per operation by
 * SessionScope and closed when it ends, and attach and detach events are forwarded to Qt slots.
 * Service sockets carry property lists framed by a 4-byte big-endian length: mobiledevice_sendmsg
 * writes one, mobiledevice_recmsg reads the prefix, checks it against the cap and reads the body
 * through socket_receive_bytes. Failures become std::runtime_error, or RichTextError for texts
 * that carry their own markup, which callers show without escaping.
 */
#include "mobiledevice.h"

#include "frameworkloader.h"
#include "richtexterror.h"
#include "sockets.h"

#include <QMetaObject>
#include <QtEndian>

#include <new>
#include <stdexcept>

DeviceNotificationTarget deviceNotificationTarget;
int mobiledevice_length_timeout_ms = 60000;

// A target with no receiver makes the notification callback ignore every event.
DeviceNotificationTarget::DeviceNotificationTarget() : receiver(nullptr), connectedSlot(""), disconnectedSlot("") {}

DeviceNotificationTarget::DeviceNotificationTarget(QObject *r, const char *connected, const char *disconnected)
    : receiver(r), connectedSlot(connected), disconnectedSlot(disconnected)
{
}

namespace {

const char kRestartText[] = "Please restart your iPhone and computer to try again. If a prompt message pops out on "
                            "your iPhone, please click \"Trust\".";
const char kWifiSyncText[] =
    "Please turn off Wifi Sync on iTunes to try again.<br/>To do this:  Launch iTunes -&gt; Connect your device "
    "-&gt; Go Summary -&gt; Options -&gt; Uncheck Sync with this device over Wi-Fi.<br/><br/>";

QString missingFunctionText(const char *name)
{
    return QStringLiteral("The mobile-device framework has no function %1.").arg(QLatin1String(name));
}

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// For the texts that carry their own markup; they hold no outside value
// but numbers and names of our own.
[[noreturn]] void failRich(const QString &text)
{
    throw RichTextError(text.toUtf8().toStdString());
}

// The named framework function as its declared type, or null.
template <typename Fn>
Fn *deviceFunction(const char *name)
{
    // Resolves the framework symbol by name and casts it to the declared function type; null when
    // the framework lacks it.
    return reinterpret_cast<Fn *>(mobiledevice_resolve(name));
}
// AM_FUNCTION(X) pastes the type name XFn and passes "X" as the symbol name.
#define AM_FUNCTION(name) deviceFunction<name##Fn>(#name)

// The named function, or throw the text naming it.
template <typename Fn>
Fn *requiredFunction(Fn *function, const char *name)
{
    if (!function)
        fail(missingFunctionText(name));
    return function;
}
#define AM_REQUIRED(name) requiredFunction(AM_FUNCTION(name), #name)

QString sessionErrorText(const char *call, int code)
{
    // With call "AMDeviceConnect" and code 5 this gives the restart text, then "<br/><br/>Error
    // code: AMDeviceConnect(5)".
    return QStringLiteral("%1<br/><br/>Error code: %2")
        .arg(QLatin1String(kRestartText), QStringLiteral("%1(%2)").arg(QLatin1String(call), QString::number(code)));
}

// One operation's session: opened or its error text thrown, and closed when
// the operation ends, by a throw too.
class SessionScope
{
public:
    explicit SessionScope(void *device) : m_device(device)
    {
        QString error;
        if (mobiledevice_open_session(device, error) != 0)
            failRich(error);
    }
    // Runs on a throw too, so a failed copy or start never leaves the session open.
    ~SessionScope() { mobiledevice_close_session(m_device); }
    SessionScope(const SessionScope &) = delete;
    SessionScope &operator=(const SessionScope &) = delete;

private:
    void *m_device;
};

// The start of the XML form of `value`, for error texts.
QString quoted(const CFType &value)
{
    // Cut to 800 characters so a large message cannot swamp the error text.
    return QString::fromUtf8(value.toPlistData(kCFPropertyListXMLFormat)).left(800);
}

// Throws a receive error, quoting the request when there is one; the request
// is written out only here, never for a reply that arrived.
[[noreturn]] void failReceive(const CFType &request, const QString &text)
{
    // A null request adds nothing, so the text stands alone.
    fail(request.ref() ? text + QStringLiteral("\n") + quoted(request) : text);
}

} // namespace

int mobiledevice_open_session(void *device, QString &error)
{
    auto connect = AM_FUNCTION(AMDeviceConnect);
    auto isPaired = AM_FUNCTION(AMDeviceIsPaired);
    auto pair = AM_FUNCTION(AMDevicePair);
    auto validate = AM_FUNCTION(AMDeviceValidatePairing);
    auto startSession = AM_FUNCTION(AMDeviceStartSession);
    auto disconnect = AM_FUNCTION(AMDeviceDisconnect);
    // All six are resolved before any is called: a missing one returns -1 with the first missing
    // name, in this order, and the device is never touched.
    const char *missing = !connect ? "AMDeviceConnect"
        : !isPaired                ? "AMDeviceIsPaired"
        : !pair                    ? "AMDevicePair"
        : !validate                ? "AMDeviceValidatePairing"
        : !startSession            ? "AMDeviceStartSession"
        : !disconnect              ? "AMDeviceDisconnect"
                                   : nullptr;
    if (missing) {
        error = missingFunctionText(missing);
        return -1;
    }

    int code = connect(device);
    if (code != 0) {
        error = sessionErrorText("AMDeviceConnect", code);
        return code;
    }
    // A failed pairing leaves the connection open otherwise; it is closed as
    // after a failed session start.
    if (isPaired(device) == 0) {
        code = pair(device);
        if (code != 0) {
            disconnect(device);
            error = sessionErrorText("AMDevicePair", code);
            return code;
        }
    }
    code = validate(device);
    if (code != 0) {
        disconnect(device);
        error = sessionErrorText("AMDeviceValidatePairing", code);
        return code;
    }
    code = startSession(device);
    if (code != 0) {
        disconnect(device);
        error = sessionErrorText("AMDeviceStartSession", code);
        return code;
    }
    return 0;
}

void mobiledevice_close_session(void *device)
{
    // Each call is made only if it resolves; closing reports nothing.
    if (auto stop = AM_FUNCTION(AMDeviceStopSession))
        stop(device);
    if (auto disconnect = AM_FUNCTION(AMDeviceDisconnect))
        disconnect(device);
}

QList<CFType> mobiledevice_copy_values(void *device, const QStringList &keys, const QString &domain)
{
    auto copyValue = AM_REQUIRED(AMDeviceCopyValue);
    const SessionScope session(device);
    // An empty domain or key passes a null CFStringRef to the framework.
    const CFType domainValue = domain.isEmpty() ? CFType() : CFType::fromString(domain);
    QList<CFType> values;
    for (const QString &key : keys) {
        const CFType keyValue = key.isEmpty() ? CFType() : CFType::fromString(key);
        // The true flag makes the CFType own the value the copy call returned.
        values.append(CFType(copyValue(device, static_cast<CFStringRef>(domainValue.ref()),
                                       static_cast<CFStringRef>(keyValue.ref())),
                             true));
    }
    return values;
}

int mobiledevice_set_value(void *device, const QString &domain, const QString &key, const CFType &value)
{
    auto setValue = AM_REQUIRED(AMDeviceSetValue);
    const SessionScope session(device);
    const CFType domainValue = CFType::fromString(domain);
    const CFType keyValue = CFType::fromString(key);
    // The framework's code is returned as it is; the session closes after the call.
    return setValue(device, static_cast<CFStringRef>(domainValue.ref()), static_cast<CFStringRef>(keyValue.ref()),
                    value.ref());
}

QString mobiledevice_copy_device_identifier(void *device)
{
    auto copyIdentifier = AM_REQUIRED(AMDeviceCopyDeviceIdentifier);
    const SessionScope session(device);
    return CFType(copyIdentifier(device), true).toString();
}

void mobiledevice_start_service(void *device, const char *serviceName, int *socket)
{
    auto startService = AM_REQUIRED(AMDeviceStartService);
    int code = 0;
    {
        const SessionScope session(device);
        const CFType name = CFType::fromString(QString::fromUtf8(serviceName));
        code = startService(device, static_cast<CFStringRef>(name.ref()), socket, nullptr);
    }
    if (code != 0) {
        // The service name is escaped because the text is shown as rich text.
        failRich(QLatin1String(kWifiSyncText)
                 + QStringLiteral("Error code: AMDeviceStartService(%1)=%2")
                       .arg(QString::fromUtf8(serviceName).toHtmlEscaped(), QString::number(code)));
    }
}

int mobiledevice_subscribe(DeviceNotificationTarget *target)
{
    // The frameworks load on the first subscription; a load failure is thrown with its text.
    if (!mobiledevice_frameworks_loaded()) {
        QString error;
        if (!mobiledevice_load_frameworks(error))
            fail(error);
    }
    auto subscribe = AM_REQUIRED(AMDeviceNotificationSubscribe);
    void *handle = nullptr;
    // The target's address is the callback's user data, so the target must outlive the
    // subscription; the returned handle is not kept.
    return subscribe(mobiledevice_notification_callback, 0, 0, target, &handle);
}

void mobiledevice_notification_callback(const AMDeviceNotificationInfo *info, void *user)
{
    auto *target = static_cast<DeviceNotificationTarget *>(user);
    if (!info || !target || !target->receiver)
        return;
    // Attach picks the connected slot, detach the disconnected one; any other event is ignored.
    const char *slot = info->event == kAMDeviceAttached   ? target->connectedSlot
        : info->event == kAMDeviceDetached                ? target->disconnectedSlot
                                                           : nullptr;
    if (!slot)
        return;
    // AutoConnection queues the call when the receiver lives in another thread than the
    // framework's callback; the slot must take a void*.
    QMetaObject::invokeMethod(target->receiver, slot, Qt::AutoConnection, Q_ARG(void *, info->device));
}

int socket_wait(int socket, int timeoutMs, bool forRead)
{
    return os::socketWait(socket, timeoutMs, forRead);
}

int socket_send(int socket, const char *data, int length, int timeoutMs)
{
    return os::socketSend(socket, data, length, timeoutMs);
}

int socket_receive(int socket, char *buffer, int length, int timeoutMs)
{
    return os::socketReceive(socket, buffer, length, timeoutMs);
}

void socket_close(int socket)
{
    os::socketClose(socket);
}

QByteArray socket_receive_bytes(int socket, int length, int timeoutMs)
{
    // The buffer grows as the bytes come, so that a peer announcing a large
    // message and sending little costs little memory.
    constexpr int step = 64 * 1024;
    QByteArray bytes;
    // For length 150000 the reads ask for 65536, 65536 and 18928 bytes; if the second read returns
    // 1000, the buffer is cut to 66536 and the loop stops.
    while (bytes.size() < length) {
        const int have = bytes.size();
        const int wanted = qMin(length - have, step);
        bytes.resize(have + wanted);
        const int received = socket_receive(socket, bytes.data() + have, wanted, timeoutMs);
        if (received < wanted) {
            // A negative receive result counts as no bytes.
            bytes.resize(have + qMax(received, 0));
            break;
        }
    }
    return bytes;
}

void mobiledevice_sendmsg(int socket, const CFType &message, bool binary, int timeoutMs)
{
    const QByteArray body =
        message.toPlistData(binary ? kCFPropertyListBinaryFormat : kCFPropertyListXMLFormat);
    // An empty serialization sends nothing, not even a length.
    if (body.isEmpty())
        return;
    uchar length[4];
    // A 300-byte body gives the prefix bytes 00 00 01 2C.
    qToBigEndian(static_cast<quint32>(body.size()), length);
    if (socket_send(socket, reinterpret_cast<const char *>(length), 4, timeoutMs) != 4)
        fail(QStringLiteral("mobiledevice_sendmsg(msg-length) error.\n%1").arg(quoted(message)));
    if (socket_send(socket, body.constData(), body.size(), timeoutMs) != body.size())
        fail(QStringLiteral("mobiledevice_sendmsg(msg) error.\n%1").arg(quoted(message)));
}

CFType mobiledevice_recmsg(int socket, const CFType &request, int timeoutMs)
{
    uchar prefix[4];
    // The prefix waits for the shared length timeout; only the body uses the caller's timeoutMs,
    // which may be far longer.
    const int prefixBytes = socket_receive(socket, reinterpret_cast<char *>(prefix), 4, mobiledevice_length_timeout_ms);
    if (prefixBytes != 4)
        failReceive(request,
                    QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: %1.").arg(prefixBytes));
    // The length is checked against the cap before anything is allocated.
    const quint32 length = qFromBigEndian<quint32>(prefix);
    // Anything above kMaxPeerMessageBytes fails here, before a byte of the body is read.
    if (length > kMaxPeerMessageBytes)
        failReceive(request, QStringLiteral("mobiledevice_recmsg(msg) error, received length: 0."));
    // A zero length yields a null value without reading further.
    if (length == 0)
        return CFType();
    QByteArray body;
    try {
        body = socket_receive_bytes(socket, static_cast<int>(length), timeoutMs);
    } catch (const std::bad_alloc &) {
        failReceive(request, QStringLiteral("mobiledevice_recmsg(msg) error, received length: 0."));
    }
    // A short body reports how many bytes actually arrived.
    if (body.size() != static_cast<int>(length))
        failReceive(request, QStringLiteral("mobiledevice_recmsg(msg) error, received length: %1.").arg(body.size()));
    return CFType::fromPlistData(body);
}
