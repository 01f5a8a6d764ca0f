#pragma once

#include "devicebackend.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Phones simulated from folders: CHATRESCUE_SIMULATED_PHONES names a folder
// with one subfolder per phone. Its "phone.plist" holds a dictionary:
//   Lockdown            dictionary of domains ("General" is the domain asked
//                       for with no name), each a dictionary of values
//   Paired              boolean, true when absent
//   ResultCodes         dictionary: framework call name -> code it returns
//   ServiceResultCodes  dictionary: service name -> code of its start
//   FileTree            the phone's file tree, relative to its folder ("fs")
// A phone whose paths leave its folder, or whose phone.plist does not parse,
// is refused. Events come from a thread of this library; services are socket
// pairs whose far end a thread serves, or a test takes. The threads are
// stopped and joined when the library is finalised.
class SimulatedPhones : public DeviceBackend
{
public:
    // Serves one started service on `socket` until the peer closes it or the
    // library ends; must not close the socket.
    using ServiceHandler = void (*)(int socket, const std::string &phoneFolder);

    SimulatedPhones();
    ~SimulatedPhones() override;

    int32_t subscribe(AMDeviceNotificationCallback callback, void *user) override;
    int32_t connect(AMDeviceRef device) override;
    int32_t isPaired(AMDeviceRef device) override;
    int32_t pair(AMDeviceRef device) override;
    int32_t validatePairing(AMDeviceRef device) override;
    int32_t startSession(AMDeviceRef device) override;
    int32_t stopSession(AMDeviceRef device) override;
    int32_t disconnect(AMDeviceRef device) override;
    int32_t startService(AMDeviceRef device, CFStringRef service, int *socket) override;
    CFTypeRef copyValue(AMDeviceRef device, CFStringRef domain, CFStringRef key) override;
    int32_t setValue(AMDeviceRef device, CFStringRef domain, CFStringRef key, CFTypeRef value) override;
    CFStringRef copyDeviceIdentifier(AMDeviceRef device) override;

    // Test controls.
    int32_t attach(const std::string &phone);
    int32_t detach(const std::string &phone);
    int32_t sendEvent(const std::string &phone, uint32_t event);
    AMDeviceRef device(const std::string &phone);
    std::string callLog();
    void clearCallLog();
    void tapService(const std::string &service);
    int takeServicePeer(const std::string &service);

    void registerService(const std::string &name, ServiceHandler handler);

private:
    struct Phone;
    struct Device;
    struct Event
    {
        Device *device;
        uint32_t code;
        size_t subscriber; // index in m_subscribers
    };
    struct ServiceRun
    {
        std::thread thread;
        int socket;
    };

    std::shared_ptr<Phone> loadPhone(const std::string &name) const;
    Device *find(AMDeviceRef device) const;
    Device *attachedDevice(AMDeviceRef device) const;
    int32_t resultCode(const Device *device, const std::string &call) const;
    void log(const std::string &line);
    // For one subscriber, or with -1 for all subscribed now.
    void queue(Device *device, uint32_t code, int subscriber);
    void runEvents();
    void runService(ServiceRun *run, ServiceHandler handler, std::string folder);
    void reapFinishedRuns();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_scanned = false;
    std::vector<std::pair<AMDeviceNotificationCallback, void *>> m_subscribers;
    std::deque<Event> m_events;
    std::thread m_eventThread;
    // Devices stay for the run: a handle never dangles.
    std::vector<std::unique_ptr<Device>> m_devices;
    std::map<std::string, Device *> m_current;
    std::vector<std::string> m_log;
    std::map<std::string, ServiceHandler> m_services;
    std::set<std::string> m_tapped;
    std::map<std::string, int> m_peers;
    std::vector<std::unique_ptr<ServiceRun>> m_runs;
};

SimulatedPhones &simulatedPhones();
