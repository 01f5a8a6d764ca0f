/*
 * Declares the C interface between the program and two shared libraries: a value library in the
 * manner of CoreFoundation and a mobile-device framework, plus test controls for simulated phones.
 * Each group of calls is an X-macro list whose entries give a result type, a name and a
 * parenthesised parameter list. Expanding a list with DEVICELINK_FUNCTION_TYPE yields a function
 * type `<name>Fn` for each entry, while the value library's header expands the same lists into
 * extern "C" export declarations. Because of this, a signature edited in a list changes both the
 * exports and the types the program casts looked-up addresses to.
 */
#pragma once

// The calls the program makes into the two device libraries, written once:
// the program looks each name up at run time and casts the address to the
// type below, and both stand-in libraries declare their exports from the
// same types, so the two sides cannot drift apart.
//
// Each function is listed as X(result, name, (parameters)); the lists give
// the function types `<name>Fn` and, to a test, every exported name.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Value model -----------------------------------------------------------

typedef unsigned char Boolean;
// Byte type of the buffers that the string and data calls read and fill.
typedef uint8_t UInt8;
// Signed index type for lengths, counts, indexes and capacities; it is also the base of
// CFNumberType and CFPropertyListFormat.
typedef long CFIndex;
// Compared against the results of the ...GetTypeID calls to tell the kinds of value apart.
typedef unsigned long CFTypeID;
// Result of CFHash and of the hash callbacks; a dictionary finds keys through their hash, so
// values that compare equal must hash equal.
typedef unsigned long CFHashCode;
// Encoding code passed to the string byte calls.
typedef uint32_t CFStringEncoding;
// A count of seconds held as a double, so it can carry fractions and negative values.
typedef double CFAbsoluteTime;
// Seconds as a double; the time-zone calls use it for an offset from GMT.
typedef double CFTimeInterval;
typedef CFIndex CFNumberType;
// Takes the values of the format enum below, for both writing and reading.
typedef CFIndex CFPropertyListFormat;
typedef unsigned long CFOptionFlags;

// An untyped value reference: every typed reference below converts to it, so the generic calls
// accept any kind of value.
typedef const void *CFTypeRef;
typedef const void *CFPropertyListRef;
// Each kind gets its own incomplete struct, so the compiler keeps the kinds apart while they stay
// plain pointers across the C boundary.
typedef const struct CFOpaqueAllocator *CFAllocatorRef;
typedef const struct CFOpaqueNull *CFNullRef;
typedef const struct CFOpaqueBoolean *CFBooleanRef;
typedef const struct CFOpaqueNumber *CFNumberRef;
typedef const struct CFOpaqueString *CFStringRef;
typedef const struct CFOpaqueData *CFDataRef;
typedef const struct CFOpaqueDate *CFDateRef;
typedef const struct CFOpaqueTimeZone *CFTimeZoneRef;
typedef const struct CFOpaqueDictionary *CFDictionaryRef;
// The dictionary and array set and append calls need the mutable reference; a mutable reference
// converts implicitly to the const one for the read calls.
typedef struct CFOpaqueDictionary *CFMutableDictionaryRef;
typedef const struct CFOpaqueArray *CFArrayRef;
typedef struct CFOpaqueArray *CFMutableArrayRef;
// Out parameter of the property-list calls.
typedef struct CFOpaqueError *CFErrorRef;

// A span of items that starts at location and covers length items.
typedef struct
{
    CFIndex location;
    CFIndex length;
} CFRange;

// A calendar date; `second` may hold a fraction.
typedef struct
{
    int32_t year;
    int8_t month;
    int8_t day;
    int8_t hour;
    int8_t minute;
    // A double, so that sub-second parts of a time survive the conversion to a calendar date.
    double second;
} CFGregorianDate;

// Number types: fixed sizes, then C types, then the index type.
enum {
    // Fixed-size integer and floating types come first, numbered 1 to 6.
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    // C types, numbered 7 to 13.
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    // Equals the last value, so the valid types run from 1 through kCFNumberMaxType.
    kCFNumberMaxType = 14
};

// The string encoding constant named by this interface.
enum { kCFStringEncodingUTF8 = 0x08000100 };

// The only two formats that writePropertyList accepts.
enum { kCFPropertyListXMLFormat = 100, kCFPropertyListBinaryFormat = 200 };
// Value for the options of CFPropertyListCreateWithData.
enum { kCFPropertyListImmutable = 0 };

// How a container keeps its members. The tables the library exports under
// the kCFType... names retain and release members, compare them by content
// and hash them; a null table keeps members without retaining them.
typedef const void *(*CFRetainCallBack)(CFAllocatorRef allocator, const void *value);
// The retain callback returns the pointer the container stores; release receives the same
// allocator argument and the stored pointer.
typedef void (*CFReleaseCallBack)(CFAllocatorRef allocator, const void *value);
// Nonzero means the two members are equal.
typedef Boolean (*CFEqualCallBack)(const void *a, const void *b);
typedef CFHashCode (*CFHashCallBack)(const void *value);

typedef struct
{
    CFRetainCallBack retain;
    CFReleaseCallBack release;
    CFEqualCallBack equal;
    CFHashCallBack hash;
} CFContainerCallBacks;

// Keys, values and array members share one table layout, so a single table type serves all three
// parameters.
typedef CFContainerCallBacks CFDictionaryKeyCallBacks;
typedef CFContainerCallBacks CFDictionaryValueCallBacks;
typedef CFContainerCallBacks CFArrayCallBacks;

// Every entry is one X(result, name, (parameters)) call; the parameter list is wrapped in
// parentheses so its commas do not split the macro arguments, and each new entry needs its own
// trailing backslash.
#define DEVICELINK_CF_FUNCTIONS(X)                                                                                     \
    X(void, CFRelease, (CFTypeRef value))                                                                              \
    X(CFTypeRef, CFRetain, (CFTypeRef value))                                                                          \
    X(CFTypeID, CFGetTypeID, (CFTypeRef value))                                                                        \
    X(Boolean, CFEqual, (CFTypeRef a, CFTypeRef b))                                                                    \
    X(CFHashCode, CFHash, (CFTypeRef value))                                                                           \
    X(CFTypeID, CFNullGetTypeID, (void))                                                                               \
    X(CFTypeID, CFNumberGetTypeID, (void))                                                                             \
    X(CFTypeID, CFBooleanGetTypeID, (void))                                                                            \
    X(CFTypeID, CFStringGetTypeID, (void))                                                                             \
    X(CFTypeID, CFDataGetTypeID, (void))                                                                               \
    X(CFTypeID, CFDateGetTypeID, (void))                                                                               \
    X(CFTypeID, CFDictionaryGetTypeID, (void))                                                                         \
    X(CFTypeID, CFArrayGetTypeID, (void))                                                                              \
    X(CFNumberRef, CFNumberCreate, (CFAllocatorRef allocator, CFNumberType type, const void *value))                   \
    X(Boolean, CFNumberGetValue, (CFNumberRef number, CFNumberType type, void *value))                                 \
    X(CFNumberType, CFNumberGetType, (CFNumberRef number))                                                             \
    X(Boolean, CFBooleanGetValue, (CFBooleanRef boolean))                                                              \
    X(CFStringRef, CFStringCreateWithBytes,                                                                            \
      (CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length, CFStringEncoding encoding,                        \
       Boolean isExternalRepresentation))                                                                              \
    X(CFIndex, CFStringGetLength, (CFStringRef string))                                                                \
    X(CFIndex, CFStringGetBytes,                                                                                       \
      (CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte, Boolean isExternalRepresentation, \
       UInt8 *buffer, CFIndex bufferSize, CFIndex *usedBytes))                                                         \
    X(CFDataRef, CFDataCreate, (CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length))                         \
    X(CFIndex, CFDataGetLength, (CFDataRef data))                                                                      \
    X(void, CFDataGetBytes, (CFDataRef data, CFRange range, UInt8 *buffer))                                            \
    X(CFDateRef, CFDateCreate, (CFAllocatorRef allocator, CFAbsoluteTime time))                                        \
    X(CFAbsoluteTime, CFDateGetAbsoluteTime, (CFDateRef date))                                                         \
    X(CFGregorianDate, CFAbsoluteTimeGetGregorianDate, (CFAbsoluteTime time, CFTimeZoneRef zone))                      \
    X(CFAbsoluteTime, CFGregorianDateGetAbsoluteTime, (CFGregorianDate date, CFTimeZoneRef zone))                      \
    X(CFTimeZoneRef, CFTimeZoneCreateWithName, (CFAllocatorRef allocator, CFStringRef name, Boolean tryAbbreviations)) \
    X(CFTimeZoneRef, CFTimeZoneCreateWithTimeIntervalFromGMT, (CFAllocatorRef allocator, CFTimeInterval seconds))      \
    X(CFMutableDictionaryRef, CFDictionaryCreateMutable,                                                               \
      (CFAllocatorRef allocator, CFIndex capacity, const CFDictionaryKeyCallBacks *keyCallBacks,                       \
       const CFDictionaryValueCallBacks *valueCallBacks))                                                              \
    X(const void *, CFDictionaryGetValue, (CFDictionaryRef dictionary, const void *key))                               \
    X(void, CFDictionarySetValue, (CFMutableDictionaryRef dictionary, const void *key, const void *value))             \
    X(CFIndex, CFDictionaryGetCount, (CFDictionaryRef dictionary))                                                     \
    X(void, CFDictionaryGetKeysAndValues, (CFDictionaryRef dictionary, const void **keys, const void **values))        \
    X(CFMutableArrayRef, CFArrayCreateMutable,                                                                         \
      (CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks *callBacks))                                 \
    X(void, CFArrayAppendValue, (CFMutableArrayRef array, const void *value))                                          \
    X(const void *, CFArrayGetValueAtIndex, (CFArrayRef array, CFIndex index))                                         \
    X(CFIndex, CFArrayGetCount, (CFArrayRef array))                                                                    \
    X(CFDataRef, CFPropertyListCreateData,                                                                             \
      (CFAllocatorRef allocator, CFPropertyListRef value, CFPropertyListFormat format, CFOptionFlags options,           \
       CFErrorRef *error))                                                                                             \
    X(CFPropertyListRef, CFPropertyListCreateWithData,                                                                 \
      (CFAllocatorRef allocator, CFDataRef data, CFOptionFlags options, CFPropertyListFormat *format,                   \
       CFErrorRef *error))                                                                                             \
    X(long, CFStandInLiveObjectCount, (void))

// Exported variables: X(type, name). The booleans and null are constants
// whose value the program reads through the looked-up address.
#define DEVICELINK_CF_VARIABLES(X)                                                                                     \
    X(CFBooleanRef, kCFBooleanTrue)                                                                                    \
    X(CFBooleanRef, kCFBooleanFalse)                                                                                   \
    X(CFNullRef, kCFNull)                                                                                              \
    X(CFDictionaryKeyCallBacks, kCFTypeDictionaryKeyCallBacks)                                                         \
    X(CFDictionaryValueCallBacks, kCFTypeDictionaryValueCallBacks)                                                     \
    X(CFArrayCallBacks, kCFTypeArrayCallBacks)

// Token pasting makes X(void, CFRelease, (CFTypeRef value)) into typedef void CFReleaseFn
// (CFTypeRef value); that is a function type, not a pointer, so an address is cast to CFReleaseFn
// *.
#define DEVICELINK_FUNCTION_TYPE(result, name, parameters) typedef result name##Fn parameters;
// The variable list gets no Fn types; cfobject.h declares each variable as `type const name`, so
// for the booleans and null the looked-up address points at a reference to read once, while for
// the callback tables the address itself is the table pointer to pass to the create calls.
DEVICELINK_CF_FUNCTIONS(DEVICELINK_FUNCTION_TYPE)

// ---- Mobile-device framework -----------------------------------------------

// An opaque handle of one phone, valid while it is attached.
typedef void *AMDeviceRef;

// The values that AMDeviceNotificationInfo::event carries.
enum { kAMDeviceAttached = 1, kAMDeviceDetached = 2 };

// What an attach or detach event carries.
typedef struct
{
    AMDeviceRef device;
    // kAMDeviceAttached or kAMDeviceDetached.
    uint32_t event;
} AMDeviceNotificationInfo;

// Receives the event and the user pointer given to AMDeviceNotificationSubscribe.
typedef void (*AMDeviceNotificationCallback)(const AMDeviceNotificationInfo *info, void *user);

// Result codes are signed 32-bit numbers, 0 for success.
#define DEVICELINK_AMDEVICE_FUNCTIONS(X)                                                                               \
    X(int32_t, AMDeviceNotificationSubscribe,                                                                          \
      (AMDeviceNotificationCallback callback, uint32_t unused0, uint32_t unused1, void *user, void **subscription))     \
    X(int32_t, AMDeviceConnect, (AMDeviceRef device))                                                                  \
    X(int32_t, AMDeviceIsPaired, (AMDeviceRef device))                                                                 \
    X(int32_t, AMDevicePair, (AMDeviceRef device))                                                                     \
    X(int32_t, AMDeviceValidatePairing, (AMDeviceRef device))                                                          \
    X(int32_t, AMDeviceStartSession, (AMDeviceRef device))                                                             \
    X(int32_t, AMDeviceStopSession, (AMDeviceRef device))                                                              \
    X(int32_t, AMDeviceDisconnect, (AMDeviceRef device))                                                               \
    X(int32_t, AMDeviceStartService, (AMDeviceRef device, CFStringRef service, int *socket, void *unused))             \
    X(CFTypeRef, AMDeviceCopyValue, (AMDeviceRef device, CFStringRef domain, CFStringRef key))                         \
    X(int32_t, AMDeviceSetValue, (AMDeviceRef device, CFStringRef domain, CFStringRef key, CFTypeRef value))           \
    X(CFStringRef, AMDeviceCopyDeviceIdentifier, (AMDeviceRef device))

// The framework's calls get their Fn types here, and the simulator list below gets them in the
// same way.
DEVICELINK_AMDEVICE_FUNCTIONS(DEVICELINK_FUNCTION_TYPE)

// Test controls of the stand-in framework's simulated phones. A phone is
// named by its folder's name below the folder of CHATRESCUE_SIMULATED_PHONES.
#define DEVICELINK_SIMULATOR_FUNCTIONS(X)                                                                              \
    X(int32_t, SimPhoneAttach, (const char *phone))                                                                    \
    X(int32_t, SimPhoneDetach, (const char *phone))                                                                    \
    X(int32_t, SimPhoneSendEvent, (const char *phone, uint32_t event))                                                 \
    X(AMDeviceRef, SimPhoneDevice, (const char *phone))                                                                \
    X(long, SimPhoneCallLog, (char *buffer, long size))                                                                \
    X(void, SimPhoneClearCallLog, (void))                                                                              \
    X(int32_t, SimPhoneTapService, (const char *service))                                                              \
    X(int, SimPhoneTakeServicePeer, (const char *service))

DEVICELINK_SIMULATOR_FUNCTIONS(DEVICELINK_FUNCTION_TYPE)

#ifdef __cplusplus
}
#endif
