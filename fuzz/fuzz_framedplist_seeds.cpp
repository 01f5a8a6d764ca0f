// Writes the seeds of fuzz_framedplist into the folder given as argv[1]:
// framed replies in both encodings, an empty one, and lengths that lie.

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

static std::string framed(const std::string &body, uint32_t announced)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((announced >> shift) & 0xff));
    return out + body;
}

static bool writeSeed(const std::string &folder, const std::string &name, const std::string &bytes)
{
    std::ofstream file(folder + "/" + name, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bool(file);
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];

    plist_t reply = plist_new_dict();
    plist_dict_set_item(reply, "Status", plist_new_string("Acknowledged"));
    plist_t sources = plist_new_array();
    plist_array_append_item(sources, plist_new_string("SMS"));
    plist_array_append_item(sources, plist_new_uint(uint64_t(-5)));
    plist_array_append_item(sources, plist_new_real(0.5));
    plist_array_append_item(sources, plist_new_bool(1));
    plist_array_append_item(sources, plist_new_data("\x00\x01", 2));
    plist_array_append_item(sources, plist_new_date(400000000, 5));
    plist_dict_set_item(reply, "Sources", sources);
    char *xml = nullptr;
    char *bin = nullptr;
    uint32_t xmlLength = 0;
    uint32_t binLength = 0;
    plist_to_xml(reply, &xml, &xmlLength);
    plist_to_bin(reply, &bin, &binLength);
    const std::string xmlBody(xml, xmlLength);
    const std::string binBody(bin, binLength);
    plist_to_xml_free(xml);
    plist_to_bin_free(bin);
    plist_free(reply);

    bool ok = writeSeed(folder, "xml", framed(xmlBody, xmlLength))
        && writeSeed(folder, "binary", framed(binBody, binLength))
        && writeSeed(folder, "empty", framed("", 0))
        && writeSeed(folder, "short-body", framed(binBody.substr(0, 20), binLength))
        && writeSeed(folder, "huge-length", framed(binBody, 0x80000000u))
        && writeSeed(folder, "length-only", std::string("\x00\x00", 2));
    return ok ? 0 : 1;
}
