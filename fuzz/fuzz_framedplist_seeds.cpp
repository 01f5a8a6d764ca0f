// Writes the seeds of fuzz_framedplist into the folder given as argv[1]:
// framed replies in both encodings, an empty one, lengths that lie, and
// layers of shared arrays that would build billions of nodes.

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

// Binary lists by hand: `layers` arrays, each naming the next one `width`
// times, then an integer; one-byte offsets and references.
static std::string sharedLayers(int layers, int width)
{
    std::string bytes = "bplist00";
    std::string table;
    for (int layer = 0; layer < layers; ++layer) {
        table.push_back(static_cast<char>(bytes.size()));
        bytes.push_back(static_cast<char>(0xa0 + width));
        bytes.append(static_cast<size_t>(width), static_cast<char>(layer + 1));
    }
    table.push_back(static_cast<char>(bytes.size()));
    bytes += std::string("\x10\x01", 2);
    const auto tableAt = static_cast<char>(bytes.size());
    // trailer: offset and reference size 1, object count, top object 0, table
    std::string trailer(32, '\0');
    trailer[6] = trailer[7] = 1;
    trailer[15] = static_cast<char>(layers + 1);
    trailer[31] = tableAt;
    return bytes + table + trailer;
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
        && writeSeed(folder, "length-only", std::string("\x00\x00", 2))
        && writeSeed(folder, "shared-layers", framed(sharedLayers(8, 14), uint32_t(sharedLayers(8, 14).size())));
    return ok ? 0 : 1;
}
