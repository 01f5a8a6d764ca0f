/*
 * Serves one file_relay connection of a simulated phone. readSwitches loads the FileRelay settings
 * from phone.plist, receiveRequest reads one length-prefixed property list, and sendReply answers
 * with an XML property list framed the same way. When the request names UserDatabases and the
 * configured status reads as acknowledged, the archive follows unframed through a Stream, which
 * applies the configured pause and byte cut to every piece: either the named file copied as is, or
 * the phone's tree written by libarchive as gzip'd cpio. With Endless set, filler follows until a
 * send fails; Held owns every CF object created along the way.
 */
#include "filerelayservice.h"

#include "cfimports.h"
#include "sockets.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Every receive and send waits at most this long, 60 seconds.
const int kTimeoutMs = 60000;
// A request is a few hundred bytes; anything much larger is no request.
const uint32_t kMaxRequestBytes = 1 << 20;
// The one source name that is served, compared exactly and case-sensitively.
const char kUserDatabases[] = "UserDatabases";

// Owns one reference from a Create or Copy call and releases it at scope end; copying is deleted
// so no reference is released twice, and a null value is simply skipped.
struct Held
{
    explicit Held(CFTypeRef v = nullptr) : value(v) {}
    ~Held()
    {
        if (value)
            CFRelease(value);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    CFTypeRef value;
};

// Returns a new reference that the caller must release, normally by handing it to Held; the text
// is read as UTF-8.
CFStringRef newString(const std::string &text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// A null value has no kind, so lookups that may fail can be chained without checking each step.
bool isKind(CFTypeRef value, CFTypeID kind)
{
    return value && CFGetTypeID(value) == kind;
}

// Two passes: the first, with no buffer, only measures the UTF-8 length into `needed`, and the
// second fills a string of that size. Characters that cannot be encoded become '?'; a null or
// non-string value gives empty text.
std::string text(CFTypeRef value)
{
    if (!isKind(value, CFStringGetTypeID()))
        return std::string();
    const auto string = static_cast<CFStringRef>(value);
    const CFRange whole = {0, CFStringGetLength(string)};
    CFIndex needed = 0;
    CFStringGetBytes(string, whole, kCFStringEncodingUTF8, '?', false, nullptr, 0, &needed);
    std::string out(static_cast<size_t>(needed), '\0');
    CFStringGetBytes(string, whole, kCFStringEncodingUTF8, '?', false, reinterpret_cast<UInt8 *>(&out[0]), needed,
                     &needed);
    return out;
}

// The value is not retained, so it lives only as long as the dictionary; null when the container
// is no dictionary or lacks the key.
CFTypeRef member(CFTypeRef dictionary, const char *key)
{
    if (!isKind(dictionary, CFDictionaryGetTypeID()))
        return nullptr;
    Held name(newString(key));
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dictionary), name.value);
}

// Read as a signed 64-bit value; anything else gives `fallback`, so a missing CutAfterBytes yields
// -1.
long long number(CFTypeRef value, long long fallback)
{
    long long result = 0;
    if (isKind(value, CFNumberGetTypeID())
        && CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &result))
        return result;
    return fallback;
}

// The parsed property list of a file or of bytes; null when it does not parse.
CFTypeRef parse(const std::string &bytes)
{
    // The bytes are copied into a CFData released on return, while the parsed list comes back
    // owned by the caller.
    Held data(CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.data()), static_cast<CFIndex>(bytes.size())));
    return CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(data.value), 0, nullptr, nullptr);
}

// A missing or unreadable file yields empty bytes, and then every switch keeps its default.
std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A relative path that stays inside its folder.
bool staysInside(const std::string &relative)
{
    // Empty, absolute and NUL-holding paths are refused before looking at components.
    if (relative.empty() || relative[0] == '/' || relative.find('\0') != std::string::npos)
        return false;
    // Any ".." component refuses the path, even one like "a/../b" that would resolve inside.
    for (const auto &part : fs::path(relative)) {
        if (part == "..")
            return false;
    }
    return true;
}

// Defaults are what a phone without phone.plist, or without a key, gets.
struct Switches
{
    bool omitStatus = false;
    std::string status = "Acknowledged";
    std::string archive;
    std::string tree = "fs";
    // -1 means no cut; 0 ends the stream before its first byte.
    long long cutAfterBytes = -1;
    long long delayMs = 0;
    // After the archive, filler bytes until the peer goes away.
    bool endless = false;
};

Switches readSwitches(const std::string &phoneFolder)
{
    Switches switches;
    Held settings(parse(readFile(phoneFolder + "/phone.plist")));
    const CFTypeRef relay = member(settings.value, "FileRelay");
    // Only a present Status replaces the default; a non-string one becomes empty text, which never
    // acknowledges.
    if (const CFTypeRef status = member(relay, "Status"))
        switches.status = text(status);
    // Compared with the kCFBooleanTrue object itself, so only a true boolean switches these on.
    switches.omitStatus = member(relay, "OmitStatus") == kCFBooleanTrue;
    switches.endless = member(relay, "Endless") == kCFBooleanTrue;
    const std::string archive = text(member(relay, "Archive"));
    // An empty or escaping Archive leaves `archive` empty, and the tree is sent instead.
    if (staysInside(archive))
        switches.archive = phoneFolder + "/" + archive;
    const std::string tree = text(member(settings.value, "FileTree"));
    // A FileTree that fails the check falls back to "fs".
    if (staysInside(tree))
        switches.tree = tree;
    switches.cutAfterBytes = number(member(relay, "CutAfterBytes"), -1);
    // Kept within 0 to 10000 ms: 25000 becomes 10000, a negative pause becomes 0.
    switches.delayMs = std::clamp(number(member(relay, "DelayMs"), 0), 0LL, 10000LL);
    return switches;
}

// One framed property list; null when none arrives or it does not parse.
CFTypeRef receiveRequest(int socket)
{
    unsigned char prefix[4];
    if (os::socketReceive(socket, reinterpret_cast<char *>(prefix), 4, kTimeoutMs) != 4)
        return nullptr;
    // The prefix is big-endian: bytes 00 00 01 2C give 300.
    const uint32_t length = uint32_t(prefix[0]) << 24 | uint32_t(prefix[1]) << 16 | uint32_t(prefix[2]) << 8 | prefix[3];
    // Zero and oversized lengths are refused before any buffer is allocated.
    if (length == 0 || length > kMaxRequestBytes)
        return nullptr;
    std::string body(length, '\0');
    // A short read, from a timeout or a closed peer, gives no request.
    if (os::socketReceive(socket, &body[0], int(length), kTimeoutMs) != int(length))
        return nullptr;
    return parse(body);
}

bool sendReply(int socket, CFTypeRef reply)
{
    // The reply is always written in XML form.
    Held data(CFPropertyListCreateData(nullptr, reply, kCFPropertyListXMLFormat, 0, nullptr));
    if (!data.value)
        return false;
    const auto bytes = static_cast<CFDataRef>(data.value);
    const int length = int(CFDataGetLength(bytes));
    std::string framed(4 + size_t(length), '\0');
    framed[0] = char(length >> 24);
    framed[1] = char(length >> 16);
    framed[2] = char(length >> 8);
    framed[3] = char(length);
    CFDataGetBytes(bytes, CFRange{0, length}, reinterpret_cast<UInt8 *>(&framed[4]));
    // True only when the whole frame, prefix included, went out.
    return os::socketSend(socket, framed.data(), int(framed.size()), kTimeoutMs) == int(framed.size());
}

bool asksForUserDatabases(CFTypeRef request)
{
    // Sources must be an array; one matching element is enough, and non-string elements give empty
    // text and never match.
    const CFTypeRef sources = member(request, "Sources");
    if (!isKind(sources, CFArrayGetTypeID()))
        return false;
    const auto array = static_cast<CFArrayRef>(sources);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        if (text(CFArrayGetValueAtIndex(array, i)) == kUserDatabases)
            return true;
    }
    return false;
}

// Each status character is lowered and compared with the lowercase word, so "ACKNOWLEDGED" passes
// while "Acknowledged." fails on its length.
bool acknowledges(const std::string &status)
{
    const std::string word = "acknowledged";
    return status.size() == word.size()
        && std::equal(status.begin(), status.end(), word.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The unframed archive stream, with the cut and the pauses of the switches.
class Stream
{
public:
    // Only a reference to the switches is kept, so they must outlive the stream.
    Stream(int socket, const Switches &switches) : m_socket(socket), m_switches(switches) {}

    // False once the stream has ended (cut, or the peer went away).
    bool send(const char *data, size_t length)
    {
        if (m_ended)
            return false;
        // The pause comes before every piece, filler included, but not after the stream has ended.
        if (m_switches.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_switches.delayMs));
        // A piece is trimmed to the bytes left: with a cut of 100 and 90 sent, a 4096-byte piece
        // sends 10 and ends the stream.
        if (m_switches.cutAfterBytes >= 0)
            length = size_t(std::min<long long>(static_cast<long long>(length), m_switches.cutAfterBytes - m_sent));
        // A failed or short send ends the stream; an empty piece never touches the socket.
        if (length > 0 && os::socketSend(m_socket, data, int(length), kTimeoutMs) != int(length))
            m_ended = true;
        m_sent += static_cast<long long>(length);
        if (m_switches.cutAfterBytes >= 0 && m_sent >= m_switches.cutAfterBytes)
            m_ended = true;
        return !m_ended;
    }

private:
    int m_socket;
    const Switches &m_switches;
    long long m_sent = 0;
    bool m_ended = false;
};

// libarchive write callback; returning -1 once the stream ends makes libarchive treat the write as
// failed and stop.
la_ssize_t writeToStream(archive *, void *client, const void *buffer, size_t length)
{
    return static_cast<Stream *>(client)->send(static_cast<const char *>(buffer), length) ? la_ssize_t(length) : -1;
}

// Nothing to close: the socket belongs to serveFileRelay's caller.
int closeStream(archive *, void *)
{
    return ARCHIVE_OK;
}

// The tree's entries, relative, parents before their children; links are
// left out, as the phone's service never follows one.
std::vector<fs::path> treeEntries(const fs::path &root)
{
    std::vector<fs::path> entries;
    std::error_code error;
    // An error stops the walk quietly and keeps the entries found so far.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink())
            continue;
        if (it->is_directory() || it->is_regular_file())
            entries.push_back(fs::relative(it->path(), root));
    }
    // Paths compare component by component, so "a" sorts before "a/b" and parents precede
    // children.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// lstat does not follow links; an entry that cannot be stat'ed is skipped. Owner, group, link
// count and permissions are fixed values, and the inode comes from the caller so each entry
// differs.
void addEntry(archive *a, const fs::path &root, const fs::path &relative, long long inode)
{
    const fs::path path = relative.empty() ? root : root / relative;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return;
    archive_entry *entry = archive_entry_new();
    archive_entry_copy_pathname(entry, relative.empty() ? "." : ("./" + relative.string()).c_str());
    archive_entry_set_mtime(entry, st.st_mtime, 0);
    archive_entry_set_ino(entry, inode);
    archive_entry_set_nlink(entry, 1);
    archive_entry_set_uid(entry, 501);
    archive_entry_set_gid(entry, 501);
    const bool folder = S_ISDIR(st.st_mode);
    // Anything that is not a directory is written as a regular file.
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : 0644);
    archive_entry_set_size(entry, folder ? 0 : st.st_size);
    // Data goes only after an accepted header; a write error stops this file's copy, and the
    // caller still goes on to the next entry.
    if (archive_write_header(a, entry) == ARCHIVE_OK && !folder) {
        std::ifstream file(path, std::ios::binary);
        std::vector<char> buffer(65536);
        while (file) {
            file.read(buffer.data(), std::streamsize(buffer.size()));
            if (file.gcount() > 0 && archive_write_data(a, buffer.data(), size_t(file.gcount())) < 0)
                break;
        }
    }
    archive_entry_free(entry);
}

void sendTree(Stream &stream, const fs::path &root)
{
    archive *a = archive_write_new();
    archive_write_set_format_cpio(a);
    archive_write_add_filter_gzip(a);
    // The last block is not padded, so the stream ends with the gzip output itself.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &stream, nullptr, writeToStream, closeStream) == ARCHIVE_OK) {
        // The root gets inode 1 and each listed entry the next number, even one that addEntry
        // later skips.
        long long inode = 1;
        addEntry(a, root, fs::path(), inode++);
        for (const fs::path &relative : treeEntries(root))
            addEntry(a, root, relative, inode++);
        // Closing flushes the gzip trailer through the stream; once a cut has ended it, the rest
        // is dropped.
        archive_write_close(a);
    }
    archive_write_free(a);
}

// Sent in 64 KiB pieces; a file that cannot be opened sends nothing.
void sendFile(Stream &stream, const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<char> buffer(65536);
    while (file) {
        file.read(buffer.data(), std::streamsize(buffer.size()));
        if (file.gcount() > 0 && !stream.send(buffer.data(), size_t(file.gcount())))
            return;
    }
}

} // namespace

void serveFileRelay(int socket, const std::string &phoneFolder)
{
    // The switches are read before the request, so a phone without settings still answers with the
    // defaults.
    const Switches switches = readSwitches(phoneFolder);
    Held request(receiveRequest(socket));
    if (!request.value)
        return;
    Held reply(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // Held keeps a const pointer, so the mutable dictionary needs a const_cast.
    const auto dictionary = static_cast<CFMutableDictionaryRef>(const_cast<void *>(reply.value));
    const bool wanted = asksForUserDatabases(request.value);
    // A request without UserDatabases gets Error: InvalidSource; one with it gets Status with the
    // configured text.
    Held statusKey(newString(wanted ? "Status" : "Error"));
    Held statusValue(newString(wanted ? switches.status : "InvalidSource"));
    // OmitStatus only affects wanted requests, so it can leave the reply an empty dictionary;
    // errors always carry their key.
    if (!wanted || !switches.omitStatus)
        CFDictionarySetValue(dictionary, statusKey.value, statusValue.value);
    // The archive follows only a sent reply to a wanted request whose status is present and
    // acknowledges.
    if (!sendReply(socket, reply.value) || !wanted || switches.omitStatus || !acknowledges(switches.status))
        return;
    Stream stream(socket, switches);
    // A configured archive file takes precedence over the tree.
    if (!switches.archive.empty())
        sendFile(stream, switches.archive);
    else
        sendTree(stream, fs::path(phoneFolder) / switches.tree);
    // Filler runs until a send fails or a cut is reached; a peer that keeps reading and no cut
    // keep this loop going.
    if (switches.endless) {
        const std::vector<char> filler(65536, 'z');
        while (stream.send(filler.data(), filler.size())) {
        }
    }
}
