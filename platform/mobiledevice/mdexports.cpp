// The exported functions of the stand-in mobile-device framework: the
// AMDevice calls over the backend, and the simulator's test controls.

#include "cfimports.h"
#include "simulatedphones.h"

#include <cstring>
#include <string>

// Default visibility keeps these symbols exported even when a build hides symbols by default.
#define MD_EXPORT __attribute__((visibility("default")))
// Declaring every listed function with MD_EXPORT and C linkage makes the definitions below the
// exported ones.
#define MD_DECLARE_FUNCTION(result, name, parameters) extern "C" MD_EXPORT result name parameters;
DEVICELINK_AMDEVICE_FUNCTIONS(MD_DECLARE_FUNCTION)
DEVICELINK_SIMULATOR_FUNCTIONS(MD_DECLARE_FUNCTION)

namespace {

// A null C string becomes an empty name.
std::string text(const char *value)
{
    return value ? std::string(value) : std::string();
}

} // namespace

extern "C" {

// The two numeric arguments are ignored; on success the subscription handle is the backend's own
// address, otherwise null.
int32_t AMDeviceNotificationSubscribe(AMDeviceNotificationCallback callback, uint32_t, uint32_t, void *user,
                                      void **subscription)
{
    const int32_t code = deviceBackend().subscribe(callback, user);
    if (subscription)
        *subscription = code == 0 ? &deviceBackend() : nullptr;
    return code;
}

int32_t AMDeviceConnect(AMDeviceRef device)
{
    return deviceBackend().connect(device);
}

int32_t AMDeviceIsPaired(AMDeviceRef device)
{
    return deviceBackend().isPaired(device);
}

int32_t AMDevicePair(AMDeviceRef device)
{
    return deviceBackend().pair(device);
}

int32_t AMDeviceValidatePairing(AMDeviceRef device)
{
    return deviceBackend().validatePairing(device);
}

int32_t AMDeviceStartSession(AMDeviceRef device)
{
    return deviceBackend().startSession(device);
}

int32_t AMDeviceStopSession(AMDeviceRef device)
{
    return deviceBackend().stopSession(device);
}

int32_t AMDeviceDisconnect(AMDeviceRef device)
{
    return deviceBackend().disconnect(device);
}

// The last argument is ignored.
int32_t AMDeviceStartService(AMDeviceRef device, CFStringRef service, int *socket, void *)
{
    return deviceBackend().startService(device, service, socket);
}

CFTypeRef AMDeviceCopyValue(AMDeviceRef device, CFStringRef domain, CFStringRef key)
{
    return deviceBackend().copyValue(device, domain, key);
}

int32_t AMDeviceSetValue(AMDeviceRef device, CFStringRef domain, CFStringRef key, CFTypeRef value)
{
    return deviceBackend().setValue(device, domain, key, value);
}

CFStringRef AMDeviceCopyDeviceIdentifier(AMDeviceRef device)
{
    return deviceBackend().copyDeviceIdentifier(device);
}

// The simulator controls pass phone and service names on to simulatedPhones as std::string.
int32_t SimPhoneAttach(const char *phone)
{
    return simulatedPhones().attach(text(phone));
}

int32_t SimPhoneDetach(const char *phone)
{
    return simulatedPhones().detach(text(phone));
}

int32_t SimPhoneSendEvent(const char *phone, uint32_t event)
{
    return simulatedPhones().sendEvent(text(phone), event);
}

AMDeviceRef SimPhoneDevice(const char *phone)
{
    return simulatedPhones().device(text(phone));
}

// Copies the call log, one call a line, and returns its full length; a
// buffer too small (or null) takes only what fits, without a terminator.
long SimPhoneCallLog(char *buffer, long size)
{
    // A log of 120 bytes with a size of 50 copies 50 bytes and returns 120; a null buffer only
    // measures.
    const std::string log = simulatedPhones().callLog();
    if (buffer && size > 0)
        std::memcpy(buffer, log.data(), std::min(log.size(), static_cast<size_t>(size)));
    return static_cast<long>(log.size());
}

void SimPhoneClearCallLog(void)
{
    simulatedPhones().clearCallLog();
}

int32_t SimPhoneTapService(const char *service)
{
    // Always reports 0, whatever tapService does.
    simulatedPhones().tapService(text(service));
    return 0;
}

int SimPhoneTakeServicePeer(const char *service)
{
    return simulatedPhones().takeServicePeer(text(service));
}

} // extern "C"
