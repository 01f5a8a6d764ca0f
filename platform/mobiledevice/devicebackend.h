#pragma once

#include "devicelinkapi.h"

#include <string>

// What the exported AMDevice functions are built on. The simulated phones
// are the one backend now; one for real phones would take the same place.
// Every call may come from any thread; a handle the backend did not hand
// out, or one whose phone was detached, makes a call fail.
class DeviceBackend
{
public:
    virtual ~DeviceBackend() = default;

    // Reports attached devices, and later events, to `callback` from the
    // backend's own thread.
    virtual int32_t subscribe(AMDeviceNotificationCallback callback, void *user) = 0;
    virtual int32_t connect(AMDeviceRef device) = 0;
    virtual int32_t isPaired(AMDeviceRef device) = 0;
    virtual int32_t pair(AMDeviceRef device) = 0;
    virtual int32_t validatePairing(AMDeviceRef device) = 0;
    virtual int32_t startSession(AMDeviceRef device) = 0;
    virtual int32_t stopSession(AMDeviceRef device) = 0;
    virtual int32_t disconnect(AMDeviceRef device) = 0;
    virtual int32_t startService(AMDeviceRef device, CFStringRef service, int *socket) = 0;
    virtual CFTypeRef copyValue(AMDeviceRef device, CFStringRef domain, CFStringRef key) = 0;
    virtual int32_t setValue(AMDeviceRef device, CFStringRef domain, CFStringRef key, CFTypeRef value) = 0;
    virtual CFStringRef copyDeviceIdentifier(AMDeviceRef device) = 0;
};

// The backend of this build.
DeviceBackend &deviceBackend();
