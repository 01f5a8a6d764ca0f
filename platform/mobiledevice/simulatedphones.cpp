/*
 * Simulates attached phones for the program's device layer, using folders named by an environment
 * variable. Each phone's settings load into a Phone, and each attach creates a Device whose
 * address is the handle the program receives. Every entry point takes one mutex, logs its call and
 * checks the attached, connected and in-session flags, while codes from the phone's settings can
 * override results. Events are queued under the lock and delivered by one thread with the lock
 * released. A started service is a socket pair whose far end a handler thread serves, or which a
 * test takes for a tapped service.
 */
#include "simulatedphones.h"

#include "cfimports.h"
#include "filerelayservice.h"
#include "sockets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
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
    // Takes ownership of a value obtained under the create or copy rule; copying is deleted so
    // each value is released exactly once.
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
    // The caller owns the result; it is null when the bytes are not valid UTF-8.
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

std::string utf8(CFStringRef string)
{
    // The first call only measures the UTF-8 length into `needed`, and the second fills a buffer
    // of that size; characters that cannot convert become '?'.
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
    // A null or non-dictionary argument yields null, so lookups can be chained, as
    // copyDeviceIdentifier does, without checking each step.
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
    // The copy goes through binary property-list bytes, so a value that cannot be a property list
    // gives null; the caller owns the result.
    CFHeld data(CFPropertyListCreateData(nullptr, value, kCFPropertyListBinaryFormat, 0, nullptr));
    if (!data.value)
        return nullptr;
    return CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.value), 0, nullptr, nullptr);
}

// Keeps only string keys whose values are numbers that fit a 32-bit integer; other entries, or a
// non-dictionary, are skipped, so a bad entry simply forces nothing.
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
    // Walks each component between slashes. For "a/../b" the components are "a", ".." and "b", and
    // the second one refuses the path, while "a/..b" passes because its component is four
    // characters long.
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

// True when `relative` inside `folder` names nothing yet, or resolves (links
// followed) to the folder itself or below it.
bool resolvesInside(const std::string &folder, const std::string &relative)
{
    using RealPath = std::unique_ptr<char, decltype(&std::free)>;
    const RealPath base(::realpath(folder.c_str(), nullptr), &std::free);
    // errno is cleared so a failure can be told apart: only a missing target (ENOENT) counts as
    // inside, and any other failure refuses the tree.
    errno = 0;
    const RealPath target(::realpath((folder + "/" + relative).c_str(), nullptr), &std::free);
    if (!target)
        return errno == ENOENT;
    const std::string inside = base ? std::string(base.get()) + "/" : std::string();
    // Both paths end in '/' before the prefix test. With folder /p, target /p/fs gives "/p/fs/"
    // and passes, /p itself gives "/p/" and passes, and /pq/fs gives "/pq/fs/" and fails.
    return base && (std::string(target.get()) + "/").compare(0, inside.size(), inside) == 0;
}

bool plainName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string shown(CFStringRef value)
{
    return value ? "\"" + utf8(value) + "\"" : std::string("null");
}

// Ends when the peer closes (recv gives 0), on a read error, or when a send moves fewer bytes than
// were read; a read interrupted by a signal is retried.
void serveEcho(int socket, const std::string &)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || os::socketSend(socket, buffer, static_cast<int>(n), 0) != n)
            return;
    }
}

} // namespace

struct SimulatedPhones::Phone
{
    // The Phone owns its lockdown dictionary and releases it here; Devices share the Phone through
    // a shared_ptr.
    ~Phone()
    {
        if (lockdown)
            CFRelease(lockdown);
    }
    std::string folder;
    CFMutableDictionaryRef lockdown = nullptr;
    bool paired = true;
    std::map<std::string, int32_t> resultCodes;
    std::map<std::string, int32_t> serviceCodes;
};

struct SimulatedPhones::Device
{
    std::shared_ptr<Phone> phone;
    // Flags the entry points check in this order: attached, then connected, then in session;
    // detach clears all three.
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
    // Built-in services; registerService can replace or add handlers by name.
    m_services[kEchoService] = serveEcho;
    m_services["com.apple.mobile.file_relay"] = serveFileRelay;
}

SimulatedPhones::~SimulatedPhones()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Pending events are dropped so none is delivered during teardown.
        m_stopping = true;
        m_events.clear();
        // Wakes the service threads: their next read sees the end.
        for (const auto &run : m_runs) {
            if (run->socket >= 0)
                ::shutdown(run->socket, SHUT_RDWR);
        }
    }
    // Wakes the event thread, which returns as soon as it sees m_stopping; both the event thread
    // and the service threads are joined only after the lock is released, because runService and
    // runEvents take it.
    m_wake.notify_all();
    if (m_eventThread.joinable())
        m_eventThread.join();
    for (const auto &run : m_runs)
        run->thread.join();
    // Peers of tapped services that no test took are still owned here.
    for (const auto &peer : m_peers)
        os::socketClose(peer.second);
}

std::shared_ptr<SimulatedPhones::Phone> SimulatedPhones::loadPhone(const std::string &name) const
{
    const char *root = std::getenv("CHATRESCUE_SIMULATED_PHONES");
    // Only a plain name is accepted, so the phone folder is always a direct child of the root.
    if (!root || !*root || !plainName(name))
        return nullptr;
    auto phone = std::make_shared<Phone>();
    phone->folder = std::string(root) + "/" + name;
    std::ifstream file(phone->folder + "/phone.plist", std::ios::binary);
    // A missing or unreadable file reads as empty bytes, which do not parse, so it is refused by
    // the dictionary check below.
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CFHeld data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), static_cast<CFIndex>(bytes.size())));
    CFHeld settings(CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.value), 0, nullptr, nullptr));
    if (!isKind(settings.value, CFDictionaryGetTypeID())) {
        std::fprintf(stderr, "simulated phone %s: phone.plist is missing or no dictionary\n", name.c_str());
        return nullptr;
    }
    CFTypeRef lockdown = member(settings.value, "Lockdown");
    // A missing or non-dictionary Lockdown gives an empty mutable dictionary, so the later lookups
    // and setValue always have one.
    phone->lockdown = isKind(lockdown, CFDictionaryGetTypeID())
        ? static_cast<CFMutableDictionaryRef>(const_cast<void *>(deepCopy(lockdown)))
        : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFTypeRef paired = member(settings.value, "Paired");
    // Only an explicit false boolean makes the phone unpaired; an absent or non-boolean entry
    // counts as paired.
    phone->paired = !isKind(paired, CFBooleanGetTypeID()) || paired == kCFBooleanTrue;
    phone->resultCodes = codeTable(member(settings.value, "ResultCodes"));
    phone->serviceCodes = codeTable(member(settings.value, "ServiceResultCodes"));
    // The tree, named or the default, may not lead out of the folder by its
    // name nor through a link.
    CFTypeRef fileTree = member(settings.value, "FileTree");
    const std::string tree = isKind(fileTree, CFStringGetTypeID()) ? utf8(static_cast<CFStringRef>(fileTree)) : "fs";
    // The name check rejects "/x" and "a/../b"; the resolve check catches a symbolic link inside
    // the folder that points elsewhere.
    if (!staysInside(tree) || !resolvesInside(phone->folder, tree)) {
        std::fprintf(stderr, "simulated phone %s: FileTree leaves the phone's folder\n", name.c_str());
        return nullptr;
    }
    return phone;
}

SimulatedPhones::Device *SimulatedPhones::find(AMDeviceRef device) const
{
    for (const auto &d : m_devices) {
        // A handle is matched by address against every Device ever created, so a stale handle is
        // never dereferenced unless it is found here.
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
    // 0 means no forced result. For example, ResultCodes {"AMDevicePair": 5} makes pair() return 5
    // before it changes any state.
    return it == device->phone->resultCodes.end() ? 0 : it->second;
}

void SimulatedPhones::log(const std::string &line)
{
    m_log.push_back(line);
}

// Every caller holds m_mutex.
void SimulatedPhones::queue(Device *device, uint32_t code, int subscriber)
{
    // An event for all goes to those subscribed now: a later subscriber
    // learns of the phones attached by then from its own attach reports.
    if (subscriber < 0) {
        // Each event stores a subscriber index; m_subscribers only grows, so the index stays
        // valid.
        for (size_t i = 0; i < m_subscribers.size(); ++i)
            m_events.push_back({device, code, i});
    } else {
        m_events.push_back({device, code, static_cast<size_t>(subscriber)});
    }
    m_wake.notify_all();
}

void SimulatedPhones::runEvents()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_events.empty(); });
        if (m_stopping)
            return;
        // The event and its target are copied while locked, because a subscribe during the
        // callback may grow m_subscribers and move its entries.
        const Event event = m_events.front();
        m_events.pop_front();
        const auto target = m_subscribers[event.subscriber];
        // The program's callback may call back into this library.
        lock.unlock();
        const AMDeviceNotificationInfo info = {event.device, event.code};
        // The callback is the program's; nothing it throws may end this
        // thread, and with it the process.
        try {
            target.first(&info, target.second);
        } catch (...) {
            std::fprintf(stderr, "simulated phones: an event callback failed\n");
        }
        lock.lock();
    }
}

int32_t SimulatedPhones::subscribe(AMDeviceNotificationCallback callback, void *user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    log("AMDeviceNotificationSubscribe");
    if (!callback)
        return kInvalidArgument;
    // The folder is scanned only on the first subscribe. Hidden entries are skipped, and names
    // already added by attach() are not loaded twice.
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
        // Devices are created in name order, so the handles of a scan come out in a repeatable
        // order.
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
    // Only the new subscriber hears of the devices already attached, and each of them gets one
    // attach event.
    for (const auto &current : m_current) {
        if (current.second->attached)
            queue(current.second, kAMDeviceAttached, subscriber);
    }
    // The event thread starts on the first subscribe and then serves all subscribers.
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
    // The forced code is checked before any state, so a forced connect failure leaves the device
    // unconnected.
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
    // The order is forced code, then connection, then pairing, so an unconnected, unpaired device
    // reports kNotConnected.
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
    // Neither stopSession nor disconnect consults the ResultCodes table.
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
    // An exception leaving a thread ends the process: a failing service ends
    // its connection instead.
    try {
        // `folder` is passed as a copy, so the handler never touches the shared Phone.
        handler(run->socket, folder);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "simulated phone service: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "simulated phone service: unknown failure\n");
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Closing and marking the socket -1 under the lock tells reapFinishedRuns that the run is
    // done, and tells the destructor to skip its shutdown.
    os::socketClose(run->socket);
    run->socket = -1;
}

void SimulatedPhones::reapFinishedRuns()
{
    // A run whose socket is closed has left its handler and the lock, so the
    // join returns at once; a finished thread keeps its stack until joined.
    const auto finished = std::partition(m_runs.begin(), m_runs.end(),
                                         [](const std::unique_ptr<ServiceRun> &run) { return run->socket >= 0; });
    for (auto run = finished; run != m_runs.end(); ++run)
        (*run)->thread.join();
    m_runs.erase(finished, m_runs.end());
}

int32_t SimulatedPhones::startService(AMDeviceRef device, CFStringRef service, int *socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null service name becomes the empty string for the lookups and shows as null in the log.
    const std::string name = service ? utf8(service) : std::string();
    log("AMDeviceStartService(" + shown(service) + ")");
    Device *d = attachedDevice(device);
    if (!d)
        return kDeviceGone;
    if (!d->inSession)
        return kNoSession;
    const auto serviceCode = d->phone->serviceCodes.find(name);
    // A ServiceResultCodes entry of 0 does not force success; it falls through to the checks
    // below.
    if (serviceCode != d->phone->serviceCodes.end() && serviceCode->second != 0)
        return serviceCode->second;
    if (const int32_t code = resultCode(d, "AMDeviceStartService"))
        return code;
    if (!socket)
        return kInvalidArgument;
    // A tapped service needs no handler and is still started while stopping; an untapped one needs
    // a registered handler and is refused once stopping.
    const bool tapped = m_tapped.count(name) != 0;
    const auto handler = m_services.find(name);
    if (!tapped && (handler == m_services.end() || m_stopping))
        return kUnknownService;
    int ends[2];
    if (!os::socketPair(ends))
        return kNoSocket;
    *socket = ends[0];
    if (tapped) {
        // A second start of a tapped service replaces the earlier peer that no test took, closing
        // it.
        os::socketClose(m_peers.count(name) ? m_peers[name] : -1);
        m_peers[name] = ends[1];
        return 0;
    }
    // Finished threads are joined here, so each start also releases the threads of earlier runs
    // that have ended.
    reapFinishedRuns();
    // The run gets its own heap entry, so the pointer the thread receives stays valid when m_runs
    // grows. Its socket is set before the thread starts, and the held lock keeps the thread from
    // closing it before this call returns.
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
    // Reading needs a session but not the connected flag, and failures give null with no code.
    if (!d || !d->inSession)
        return nullptr;
    // A null domain reads the general domain, and a null key returns the whole domain dictionary;
    // an absent key copies null, so it returns null.
    CFTypeRef values = member(d->phone->lockdown, domain ? utf8(domain) : std::string(kGeneralDomain));
    if (!values)
        return nullptr;
    // The caller owns the copy, and changing it leaves the phone's values unchanged.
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
    // Only the one writable domain accepts values; every other domain, the general one included,
    // gives kNotWritable.
    if (utf8(domain) != kWritableDomain)
        return kNotWritable;
    // A copy is stored so that later changes by the caller do not reach the phone, and a value
    // that cannot be a property list is refused.
    CFHeld copy(deepCopy(value));
    if (!copy.value)
        return kInvalidArgument;
    CFTypeRef values = member(d->phone->lockdown, kWritableDomain);
    if (!values) {
        CFHeld created(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // The new dictionary is retained by the lockdown dictionary, so releasing `created` at the
        // end of this block leaves `values` valid.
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
    // A missing domain or identifier, or one that is not a string, gives null; no session is
    // needed.
    CFTypeRef id = member(member(d->phone->lockdown, kGeneralDomain), "UniqueDeviceID");
    return isKind(id, CFStringGetTypeID()) ? static_cast<CFStringRef>(deepCopy(id)) : nullptr;
}

int32_t SimulatedPhones::attach(const std::string &phone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto current = m_current.find(phone);
    // A name whose device is still attached is refused; a detached or never-seen name is loaded
    // afresh from phone.plist.
    if (current != m_current.end() && current->second->attached)
        return kInvalidArgument;
    std::shared_ptr<Phone> loaded = loadPhone(phone);
    if (!loaded)
        return kInvalidArgument;
    // Each attach makes a new Device, so the handle differs from the one before; the old Device
    // stays, and calls through its handle fail as gone.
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
    // The Device stays in m_devices and m_current, so device() still returns it and sendEvent can
    // still target it.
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
    // Any event code is queued, even for a detached device.
    queue(current->second, event, -1);
    return 0;
}

AMDeviceRef SimulatedPhones::device(const std::string &phone)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto current = m_current.find(phone);
    // Returns the newest Device for the name, attached or not, and null for a name never loaded.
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
    // Ownership of the socket passes to the caller; it returns -1 when no tapped start has
    // happened since the last take.
    m_peers.erase(peer);
    return socket;
}

void SimulatedPhones::registerService(const std::string &name, ServiceHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces any handler of the same name; runs that are already going keep the old one.
    m_services[name] = handler;
}
