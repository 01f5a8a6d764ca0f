// Fuzz target: any bytes as a vCard file, parsed whole and again fed to the
// tokenizer in two pieces; every property's value is turned into text and
// split. Nothing may crash, read outside the input, hang or leak.

#include "vcard.h"
#include "vcardtokenizer.h"

#include <cstddef>
#include <cstdint>

namespace {

void onProperty(void *, const char *name, const VCardParam *params)
{
    // Touch every text the tokenizer hands out, so a bad pointer shows.
    volatile size_t sum = 0;
    for (const char *c = name; *c; ++c)
        sum = sum + size_t(*c);
    for (const VCardParam *p = params; p->name; ++p) {
        for (const char *c = p->name; *c; ++c)
            sum = sum + size_t(*c);
        for (const char *c = p->value; c && *c; ++c)
            sum = sum + size_t(*c);
    }
}

void onValue(void *, const char *bytes, int length)
{
    volatile size_t sum = 0;
    for (int i = 0; i < length; ++i)
        sum = sum + size_t(bytes[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    for (const VCard &card : parseVCards(bytes)) {
        for (const VCardProperty &p : card) {
            vcardValueToString(p);
            splitVCardValue(p);
        }
    }

    VCardTokenizer *t = vcardTokenizerCreate();
    if (!t)
        return 0;
    vcardTokenizerSetPropertyHandler(t, onProperty);
    vcardTokenizerSetValueHandler(t, onValue);
    const int half = int(size / 2);
    if (vcardTokenizerFeed(t, bytes.constData(), half, false))
        vcardTokenizerFeed(t, bytes.constData() + half, bytes.size() - half, true);
    vcardTokenizerDestroy(t);
    return 0;
}
