#include "simulatedphones.h"

#include "cfimports.h"
#include "filerelayservice.h"
#include "sockets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Result codes of the simulator (0 is success).
const int32_t kInvalidArgument = -1;
const int32_t kDeviceGone = -2;
const int32_t kNoSession = -3;
const int32_t kUnknownService = -4;
const int32_t kNotConnected = -5;
const int32_t kNotWritable = -6;
const int32_t kNotPaired = -7;
const int32_t kNoSocket = -8;

const char kGeneralDomain[] = "General";
const char kWritableDomain[] = "com.apple.mobile.tethered_sync";
// Echoes every byte back: lets tests drive a served service end to end.
const char kEchoService[] = "chatrescue.echo";

// A value this library made or copied; released when it goes.
struct CFHeld
{
    explicit CFHeld(CFTypeRef v = nullptr) : value(v) {}
    ~CFHeld()
    {
        if (value)
            CFRelease(value);
    }
    CFHeld(const CFHeld &) = delete;
    CFHeld &operator=(const CFHeld &) = delete;
    CFTypeRef value;
};

CFStringRef newString(const std::string &text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

std::string utf8(CFStringRef string)
{
    const CFRange whole = {0, CFStringGetLength(string)};
    CFIndex needed = 0;
    CFStringGetBytes(string, whole, kCFStringEncodingUTF8, '?', false, nullptr, 0, &needed);
    std::string text(static_cast<size_t>(needed), '\0');
    CFStringGetBytes(string, whole, kCFStringEncodingUTF8, '?', false, reinterpret_cast<UInt8 *>(&text[0]), needed,
                     &needed);
    return text;
}

bool isKind(CFTypeRef value, CFTypeID kind)
{
    return value && CFGetTypeID(value) == kind;
}

// The member `key` of a dictionary (borrowed), or null.
CFTypeRef member(CFTypeRef dictionary, const std::string &key)
{
    if (!isKind(dictionary, CFDictionaryGetTypeID()))
        return nullptr;
    CFHeld name(newString(key));
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), name.value);
}

// A new value equal to `value` that shares nothing with it.
CFTypeRef deepCopy(CFTypeRef value)
{
    if (!value)
        return nullptr;
    CFHeld data(CFPropertyListCreateData(nullptr, value, kCFPropertyListBinaryFormat, 0, nullptr));
    if (!data.value)
        return nullptr;
    return CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.value), 0, nullptr, nullptr);
}

std::map<std::string, int32_t> codeTable(CFTypeRef dictionary)
{
    std::map<std::string, int32_t> codes;
    if (!isKind(dictionary, CFDictionaryGetTypeID()))
        return codes;
    const auto d = static_cast<CFDictionaryRef>(dictionary);
    std::vector<const void *> keys(static_cast<size_t>(CFDictionaryGetCount(d)));
    std::vector<const void *> values(keys.size());
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        int32_t code = 0;
        if (isKind(keys[i], CFStringGetTypeID()) && isKind(values[i], CFNumberGetTypeID())
            && CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberSInt32Type, &code))
            codes[utf8(static_cast<CFStringRef>(keys[i]))] = code;
    }
    return codes;
}

// A relative path that stays inside its folder: no absolute path, no ".."
// component, no NUL.
bool staysInside(const std::string &relative)
{
    if (relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

bool plainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string shown(CFStringRef value)
{
    return value ? "\"" + utf8(value) + "\"" : std::string("null");
}

void serveEcho(int socket, const std::string &)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0 || os::socketSend(socket, buffer, static_cast<int>(n), 0) != n)
            return;
    }
}

} // namespace

struct SimulatedPhones::Phone
{
    ~Phone()
    {
        if (lockdown)
            CFRelease(lockdown);
    }
    std::string name;
    std::string folder;
    CFMutableDictionaryRef lockdown = nullptr;
    bool paired = true;
    std::map<std::string, int32_t> resultCodes;
    std::map<std::string, int32_t> serviceCodes;
};

struct SimulatedPhones::Device
{
    std::shared_ptr<Phone> phone;
    bool attached = true;
    bool connected = false;
    bool inSession = false;
};

SimulatedPhones &simulatedPhones()
{
    static SimulatedPhones phones;
    return phones;
}

DeviceBackend &deviceBackend()
{
    return simulatedPhones();
}

SimulatedPhones::SimulatedPhones()
{
    m_services[kEchoService] = serveEcho;
    m_services["com.apple.mobile.file_relay"] = serveFileRelay;
}

SimulatedPhones::~SimulatedPhones()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_events.clear();
        // Wakes the service threads: their next read sees the end.
        for (const auto &run : m_runs) {
            if (run->socket >= 0)
                ::shutdown(run->socket, SHUT_RDWR);
        }
    }
    m_wake.notify_all();
    if (m_eventThread.joinable())
        m_eventThread.join();
    for (const auto &run : m_runs)
        run->thread.join();
    for (const auto &peer : m_peers)
        os::socketClose(peer.second);
}

std::shared_ptr<SimulatedPhones::Phone> SimulatedPhones::loadPhone(const std::string &name) const
{
    const char *root = std::getenv("CHATRESCUE_SIMULATED_PHONES");
    if (!root || !*root || !plainName(name))
        return nullptr;
    auto phone = std::make_shared<Phone>();
    phone->name = name;
    phone->folder = std::string(root) + "/" + name;
    std::ifstream file(phone->folder + "/phone.plist", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CFHeld data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), static_cast<CFIndex>(bytes.size())));
    CFHeld settings(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.value), 0, nullptr, nullptr));
    if (!isKind(settings.value, CFDictionaryGetTypeID())) {
        std::fprintf(stderr, "simulated phone %s: phone.plist is missing or no dictionary\n", name.c_str());
        return nullptr;
    }
    CFTypeRef lockdown = member(settings.value, "Lockdown");
    phone->lockdown = isKind(lockdown, CFDictionaryGetTypeID())
        ? static_cast<CFMutableDictionaryRef>(const_cast<void *>(deepCopy(lockdown)))
        : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFTypeRef paired = member(settings.value, "Paired");
    phone->paired = !isKind(paired, CFBooleanGetTypeID()) || paired == kCFBooleanTrue;
    phone->resultCodes = codeTable(member(settings.value, "ResultCodes"));
    phone->serviceCodes = codeTable(member(settings.value, "ServiceResultCodes"));
    CFTypeRef fileTree = member(settings.value, "FileTree");
    if (isKind(fileTree, CFStringGetTypeID()) && !staysInside(utf8(static_cast<CFStringRef>(fileTree)))) {
        std::fprintf(stderr, "simulated phone %s: FileTree leaves the phone's folder\n", name.c_str());
        return nullptr;
    }
    return phone;
}

SimulatedPhones::Device *SimulatedPhones::find(AMDeviceRef device) const
{
    for (const auto &d : m_devices) {
        if (d.get() == device)
            return d.get();
    }
    return nullptr;
}

SimulatedPhones::Device *SimulatedPhones::attachedDevice(AMDeviceRef device) const
{
    Device *d = find(device);
    return d && d->attached ? d : nullptr;
}

int32_t SimulatedPhones::resultCode(const Device *device, const std::string &call) const
{
    const auto it = device->phone->resultCodes.find(call);
    return it == device->phone->resultCodes.end() ? 0 : it->second;
}

void SimulatedPhones::log(const std::string &line)
{
    m_log.push_back(line);
}

void SimulatedPhones::queue(Device *device, uint32_t code, int subscriber)
{
    m_events.push_back({device, code, subscriber});
    m_wake.notify_all();
}

void SimulatedPhones::runEvents()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_events.empty(); });
        if (m_stopping)
            return;
        const Event event = m_events.front();
        m_events.pop_front();
        std::vector<std::pair<AMDeviceNotificationCallback, void *>> targets;
        for (size_t i = 0; i < m_subscribers.size(); ++i) {
            if (event.subscriber < 0 || static_cast<size_t>(event.subscriber) == i)
                targets.push_back(m_subscribers[i]);
        }
        // The program's callback may call back into this library.
        lock.unlock();
        const AMDeviceNotificationInfo info = {event.device, event.code};
        for (const auto &target : targets)
            target.first(&info, target.second);
        lock.lock();
    }
}

int32_t SimulatedPhones::subscribe(AMDeviceNotificationCallback callback, void *user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceNotificationSubscribe");
    if (!callback)
        return kInvalidArgument;
    if (!m_scanned) {
        m_scanned = true;
        const char *root = std::getenv("CHATRESCUE_SIMULATED_PHONES");
        std::vector<std::string> names;
        if (DIR *dir = (root && *root) ? ::opendir(root) : nullptr) {
            while (const dirent *entry = ::readdir(dir)) {
                if (plainName(entry->d_name) && entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            }
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            if (m_current.count(name))
                continue;
            if (std::shared_ptr<Phone> phone = loadPhone(name)) {
                m_devices.push_back(std::unique_ptr<Device>(new Device{phone}));
                m_current[name] = m_devices.back().get();
            }
        }
    }
    m_subscribers.emplace_back(callback, user);
    const int subscriber = static_cast<int>(m_subscribers.size()) - 1;
    for (const auto &current : m_current) {
        if (current.second->attached)
            queue(current.second, kAMDeviceAttached, subscriber);
    }
    if (!m_eventThread.joinable())
        m_eventThread = std::thread(&SimulatedPhones::runEvents, this);
    return 0;
}

int32_t SimulatedPhones::connect(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceConnect");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    if (const int32_t code = resultCode(d, "AMDeviceConnect"))
        return code;
    d->connected = true;
    return 0;
}

int32_t SimulatedPhones::isPaired(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceIsPaired");
    Device *d = attachedDevice(device);
    return d && d->phone->paired ? 1 : 0;
}

int32_t SimulatedPhones::pair(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDevicePair");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    if (const int32_t code = resultCode(d, "AMDevicePair"))
        return code;
    d->phone->paired = true;
    return 0;
}

int32_t SimulatedPhones::validatePairing(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceValidatePairing");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    if (const int32_t code = resultCode(d, "AMDeviceValidatePairing"))
        return code;
    if (!d->connected)
        return kNotConnected;
    return d->phone->paired ? 0 : kNotPaired;
}

int32_t SimulatedPhones::startSession(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceStartSession");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    if (const int32_t code = resultCode(d, "AMDeviceStartSession"))
        return code;
    if (!d->connected)
        return kNotConnected;
    d->inSession = true;
    return 0;
}

int32_t SimulatedPhones::stopSession(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceStopSession");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    d->inSession = false;
    return 0;
}

int32_t SimulatedPhones::disconnect(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceDisconnect");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    d->connected = false;
    d->inSession = false;
    return 0;
}

void SimulatedPhones::runService(ServiceRun *run, ServiceHandler handler, std::string folder)
{
    handler(run->socket, folder);
    std::lock_guard<std::mutex> lock(m_mutex);
    os::socketClose(run->socket);
    run->socket = -1;
}

int32_t SimulatedPhones::startService(AMDeviceRef device, CFStringRef service, int *socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string name = service ? utf8(service) : std::string();
    log("AMDeviceStartService(" + shown(service) + ")");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    if (!d->inSession)
        return kNoSession;
    const auto serviceCode = d->phone->serviceCodes.find(name);
    if (serviceCode != d->phone->serviceCodes.end() && serviceCode->second != 0)
        return serviceCode->second;
    if (const int32_t code = resultCode(d, "AMDeviceStartService"))
        return code;
    if (!socket)
        return kInvalidArgument;
    const bool tapped = m_tapped.count(name) != 0;
    const auto handler = m_services.find(name);
    if (!tapped && (handler == m_services.end() || m_stopping))
        return kUnknownService;
    int ends[2];
    if (!os::socketPair(ends))
        return kNoSocket;
    *socket = ends[0];
    if (tapped) {
        os::socketClose(m_peers.count(name) ? m_peers[name] : -1);
        m_peers[name] = ends[1];
        return 0;
    }
    m_runs.push_back(std::unique_ptr<ServiceRun>(new ServiceRun{std::thread(), ends[1]}));
    ServiceRun *run = m_runs.back().get();
    run->thread = std::thread(&SimulatedPhones::runService, this, run, handler->second, d->phone->folder);
    return 0;
}

CFTypeRef SimulatedPhones::copyValue(AMDeviceRef device, CFStringRef domain, CFStringRef key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceCopyValue(" + shown(domain) + ", " + shown(key) + ")");
    Device *d = attachedDevice(device);
    if (!d || !d->inSession)
        return nullptr;
    CFTypeRef values = member(d->phone->lockdown, domain ? utf8(domain) : std::string(kGeneralDomain));
    if (!values)
        return nullptr;
    return deepCopy(key ? member(values, utf8(key)) : values);
}

int32_t SimulatedPhones::setValue(AMDeviceRef device, CFStringRef domain, CFStringRef key, CFTypeRef value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceSetValue(" + shown(domain) + ", " + shown(key) + ")");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    if (!d->inSession)
        return kNoSession;
    if (const int32_t code = resultCode(d, "AMDeviceSetValue"))
        return code;
    if (!domain || !key || !value)
        return kInvalidArgument;
    if (utf8(domain) != kWritableDomain)
        return kNotWritable;
    CFHeld copy(deepCopy(value));
    if (!copy.value)
        return kInvalidArgument;
    CFTypeRef values = member(d->phone->lockdown, kWritableDomain);
    if (!values) {
        CFHeld created(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(d->phone->lockdown, domain, created.value);
        values = created.value;
    }
    CFDictionarySetValue(static_cast<CFMutableDictionaryRef>(const_cast<void *>(values)), key, copy.value);
    return 0;
}

CFStringRef SimulatedPhones::copyDeviceIdentifier(AMDeviceRef device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceCopyDeviceIdentifier");
    Device *d = attachedDevice(device);
    if (!d)
        return nullptr;
    CFTypeRef id = member(member(d->phone->lockdown, kGeneralDomain), "UniqueDeviceID");
    return isKind(id, CFStringGetTypeID()) ? static_cast<CFStringRef>(deepCopy(id)) : nullptr;
}

int32_t SimulatedPhones::attach(const std::string &phone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto current = m_current.find(phone);
    if (current != m_current.end() && current->second->attached)
        return kInvalidArgument;
    std::shared_ptr<Phone> loaded = loadPhone(phone);
    if (!loaded)
        return kInvalidArgument;
    m_devices.push_back(std::unique_ptr<Device>(new Device{loaded}));
    m_current[phone] = m_devices.back().get();
    queue(m_devices.back().get(), kAMDeviceAttached, -1);
    return 0;
}

int32_t SimulatedPhones::detach(const std::string &phone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto current = m_current.find(phone);
    if (current == m_current.end() || !current->second->attached)
        return kInvalidArgument;
    Device *d = current->second;
    d->attached = d->connected = d->inSession = false;
    queue(d, kAMDeviceDetached, -1);
    return 0;
}

int32_t SimulatedPhones::sendEvent(const std::string &phone, uint32_t event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto current = m_current.find(phone);
    if (current == m_current.end())
        return kInvalidArgument;
    queue(current->second, event, -1);
    return 0;
}

AMDeviceRef SimulatedPhones::device(const std::string &phone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto current = m_current.find(phone);
    return current == m_current.end() ? nullptr : current->second;
}

std::string SimulatedPhones::callLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string &line : m_log)
        text += line + "\n";
    return text;
}

void SimulatedPhones::clearCallLog()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

void SimulatedPhones::tapService(const std::string &service)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tapped.insert(service);
}

int SimulatedPhones::takeServicePeer(const std::string &service)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto peer = m_peers.find(service);
    if (peer == m_peers.end())
        return -1;
    const int socket = peer->second;
    m_peers.erase(peer);
    return socket;
}

void SimulatedPhones::registerService(const std::string &name, ServiceHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_services[name] = handler;
}
