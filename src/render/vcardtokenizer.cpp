/*
 * Turns a stream of vCard bytes into property and value events. vcardTokenizerFeed unfolds lines,
 * holding each line break until the next byte shows whether a white-space continuation follows,
 * and passes bytes to vcardTokenizerPutChar, a state machine that collects name and parameters in
 * the one buffer. At the colon vcardTokenizerBeginValue turns parameter offsets into pointers,
 * picks the value encoding and calls the property handler. Value bytes are then decoded into the
 * same buffer and handed to the value handler by endValue at the line end, which also resets the
 * per-line state.
 */
#include "vcardtokenizer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int keptBufferBytes = 1024; // a larger buffer is released at the end of its line
constexpr int bufferGrowth = 128;

// The true value of the int flags; the tests read any non-zero value as set.
constexpr int flagSet = -1;

// The numbering matches the state and encoding field comments in the header; a reset returns to
// NameState.
enum State { NameState = 0, BeforeParamState, ParamNameState, BeforeParamValueState, ParamValueState, ValueState };
enum Encoding { NoEncoding = 0, QuotedPrintable, Base64, EightBit };

bool isWhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The two held characters of a quoted-printable escape as a number: leading
// white space is skipped, reading stops at the first non-digit, no digit is 0.
int quotedPrintableValue(const char held[2])
{
    int i = 0;
    while (i < 2 && isWhite(held[i]))
        ++i;
    int value = 0;
    // Example: "3D" gives 3*16+13 = 61, " A" skips the space and gives 10, and "G1" stops at once
    // and gives 0.
    for (; i < 2 && hexDigitValue(held[i]) >= 0; ++i)
        value = value * 16 + hexDigitValue(held[i]);
    return value;
}

bool equalsIgnoringCase(const char *a, const char *b)
{
    // Only ASCII letters are folded; the loop stops at the end of the shorter string, and the
    // final test makes "B" differ from "BASE64".
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z')
            x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = char(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return *a == *b;
}

// Returns an Encoding value, or -1 for a word that names none; both the value of ENCODING and a
// bare parameter name such as QUOTED-PRINTABLE are checked here.
int encodingOf(const char *word)
{
    if (equalsIgnoringCase(word, "QUOTED-PRINTABLE"))
        return QuotedPrintable;
    if (equalsIgnoringCase(word, "BASE64") || equalsIgnoringCase(word, "B"))
        return Base64;
    if (equalsIgnoringCase(word, "8BIT"))
        return EightBit;
    return -1;
}

// Decodes the four held characters of a base64 group; "=" in the third or
// fourth place ends the group early.
bool decodeBase64Group(VCardTokenizer *t)
{
    // Example: "TWE=" gives 'M' from T=19 and W=22 (19<<2 | 22>>4 = 77), then 'a' from W and E=4
    // ((22<<4 | 4>>2) & 0xFF = 97), and the "=" in fourth place ends the group.
    const char *g = t->decode;
    const int a = base64DigitValue(g[0]);
    const int b = base64DigitValue(g[1]);
    // The count is cleared before the digits are checked, so the next four characters start a new
    // group even when this one fails.
    t->base64Count = 0;
    if (a < 0 || b < 0)
        return false;
    bool ok = vcardTokenizerAppend(t, char((a << 2) | (b >> 4)));
    if (g[2] != '=') {
        const int c = base64DigitValue(g[2]);
        if (c < 0)
            return false;
        // The mask keeps the low eight bits; the shift would otherwise carry bits of the earlier
        // digit into the byte.
        ok = ok && vcardTokenizerAppend(t, char(((b << 4) | (c >> 2)) & 0xFF));
        if (g[3] != '=') {
            const int d = base64DigitValue(g[3]);
            if (d < 0)
                return false;
            ok = ok && vcardTokenizerAppend(t, char(((c << 6) | d) & 0xFF));
        }
    }
    std::memset(t->decode, 0, sizeof t->decode);
    return ok;
}

// Decodes one value byte into the buffer in the line's encoding; 8-bit and unencoded values are
// copied unchanged.
bool decodeValueByte(VCardTokenizer *t, char c)
{
    switch (t->encoding) {
    case QuotedPrintable:
        // The two characters after "=" are held in decode, with base64Count reused as their count,
        // and become one byte: "=3D" yields "=".
        if (t->qpPending) {
            t->decode[t->base64Count++] = c;
            if (t->base64Count < 2)
                return true;
            t->qpPending = 0;
            t->base64Count = 0;
            return vcardTokenizerAppend(t, char(quotedPrintableValue(t->decode) & 0xFF));
        }
        if (c == '=') {
            t->qpPending = flagSet;
            std::memset(t->decode, 0, sizeof t->decode);
            t->base64Count = 0;
            return true;
        }
        return vcardTokenizerAppend(t, c);
    case Base64:
        // White space inside base64 is skipped, so the space that replaces a fold does not break a
        // group.
        if (isWhite(c))
            return true;
        t->decode[t->base64Count++] = c;
        if (t->base64Count < 4)
            return true;
        return decodeBase64Group(t);
    default:
        return vcardTokenizerAppend(t, c);
    }
}

// Runs at the line end in ValueState: it flushes a partial base64 group, calls the value handler
// with the bytes (when there are any) and then with the end mark, and resets the per-line state
// even when decoding failed.
bool endValue(VCardTokenizer *t)
{
    bool ok = true;
    if (t->valueHandler) {
        // A last group of two or three characters is padded; a lone character
        // cannot form a byte and is dropped.
        if (t->encoding == Base64 && t->base64Count >= 2) {
            // Example: a last group "TQ" is padded to "TQ==" and gives the single byte 'M' (19<<2
            // | 16>>4 = 77).
            while (t->base64Count < 4)
                t->decode[t->base64Count++] = '=';
            ok = decodeBase64Group(t);
        }
        // A decoding failure suppresses both calls, so the receiver sees neither the bytes nor the
        // end mark of that value.
        if (ok && t->length > 0)
            t->valueHandler(t->userData, t->buffer, t->length);
        if (ok)
            t->valueHandler(t->userData, nullptr, 0);
    }
    vcardTokenizerReset(t);
    return ok;
}

// Drops the partial line and returns false, which makes vcardTokenizerFeed stop reading.
bool syntaxError(VCardTokenizer *t)
{
    vcardTokenizerReset(t);
    return false;
}

} // namespace

VCardTokenizer *vcardTokenizerCreate()
{
    // calloc zeroes every field, so buffer and params start null with zero capacity, which realloc
    // and free accept.
    auto *t = static_cast<VCardTokenizer *>(std::calloc(1, sizeof(VCardTokenizer)));
    if (!t)
        return nullptr;
    // The stream starts as if after a line break: leading blank lines are skipped, and a first
    // byte that is not white space sends a '\n' that NameState treats as an empty line.
    t->lineStart = flagSet;
    vcardTokenizerReset(t);
    return t;
}

void vcardTokenizerDestroy(VCardTokenizer *t)
{
    if (!t)
        return;
    std::free(t->buffer);
    std::free(t->params);
    std::free(t);
}

// Clears per-line state only; lineStart, folded, the parameter array, the user data and the
// handlers stay, so reading continues with the next line.
void vcardTokenizerReset(VCardTokenizer *t)
{
    t->length = 0;
    t->state = NameState;
    t->skipLeadingSpace = flagSet;
    t->paramCount = 0;
    t->escape = 0;
    t->encoding = NoEncoding;
    t->qpPending = 0;
    std::memset(t->decode, 0, sizeof t->decode);
    t->base64Count = 0;
    if (t->capacity > keptBufferBytes) {
        std::free(t->buffer);
        t->buffer = nullptr;
        t->capacity = 0;
    }
}

void vcardTokenizerSetUserData(VCardTokenizer *t, void *userData)
{
    t->userData = userData;
}

void *vcardTokenizerUserData(const VCardTokenizer *t)
{
    return t->userData;
}

void vcardTokenizerSetPropertyHandler(VCardTokenizer *t, VCardPropertyHandler handler)
{
    t->propertyHandler = handler;
}

void vcardTokenizerSetValueHandler(VCardTokenizer *t, VCardValueHandler handler)
{
    t->valueHandler = handler;
}

bool vcardTokenizerAppend(VCardTokenizer *t, char c)
{
    if (t->length >= t->capacity) {
        // Example: a 300-byte line grows an empty buffer to 128, 256 and then 384 bytes, three
        // reallocations.
        const int capacity = t->length + bufferGrowth;
        char *grown = static_cast<char *>(std::realloc(t->buffer, size_t(capacity)));
        if (!grown) {
            std::free(t->buffer);
            t->buffer = nullptr;
            t->length = 0;
            t->capacity = 0;
            return false;
        }
        t->buffer = grown;
        t->capacity = capacity;
    }
    t->buffer[t->length++] = c;
    return true;
}

bool vcardTokenizerAddParam(VCardTokenizer *t, int nameOffset)
{
    // One entry more than the parameters, for the terminating entry.
    if (t->paramCount + 1 >= t->paramCapacity) {
        // Growing by eight: the first parameter makes room for 8 entries, of which 7 hold
        // parameters before the next growth, since one is kept for the terminating entry.
        const int capacity = t->paramCapacity + 8;
        auto *grown = static_cast<VCardParam *>(std::realloc(t->params, sizeof(VCardParam) * size_t(capacity)));
        if (!grown)
            return false;
        t->params = grown;
        t->paramCapacity = capacity;
    }
    // Offsets travel in the pointer fields until the buffer stops moving.
    t->params[t->paramCount].name = reinterpret_cast<const char *>(static_cast<std::intptr_t>(nameOffset));
    // Offset 0 can mean no value because byte 0 always holds the name or its terminating zero
    // before any parameter starts.
    t->params[t->paramCount].value = nullptr;
    ++t->paramCount;
    return true;
}

void vcardTokenizerSetParamValue(VCardTokenizer *t, int valueOffset)
{
    if (t->paramCount > 0)
        t->params[t->paramCount - 1].value = reinterpret_cast<const char *>(static_cast<std::intptr_t>(valueOffset));
}

bool vcardTokenizerBeginValue(VCardTokenizer *t)
{
    // Without a property handler the parameters are never examined, so the encoding stays none and
    // the value bytes are passed on undecoded.
    if (t->propertyHandler) {
        // The zero ends the name or the last parameter name or value, so every pointer handed out
        // reads as a C string.
        if (!vcardTokenizerAppend(t, '\0'))
            return false;
        // Room for the terminating entry, also when there is no parameter.
        if (t->paramCount + 1 > t->paramCapacity) {
            auto *grown = static_cast<VCardParam *>(std::realloc(t->params, sizeof(VCardParam) * size_t(t->paramCount + 1)));
            if (!grown)
                return false;
            t->params = grown;
            t->paramCapacity = t->paramCount + 1;
        }
        for (int i = 0; i < t->paramCount; ++i) {
            VCardParam &p = t->params[i];
            const auto nameOffset = reinterpret_cast<std::intptr_t>(p.name);
            const auto valueOffset = reinterpret_cast<std::intptr_t>(p.value);
            p.name = t->buffer + nameOffset;
            p.value = valueOffset ? t->buffer + valueOffset : nullptr;
            // ENCODING=BASE64 and a bare BASE64, B, QUOTED-PRINTABLE or 8BIT parameter all set the
            // encoding; the last match wins, and ENCODING without a value changes nothing.
            const int encoding = equalsIgnoringCase(p.name, "ENCODING") ? (p.value ? encodingOf(p.value) : -1) : encodingOf(p.name);
            if (encoding >= 0)
                t->encoding = encoding;
        }
        t->params[t->paramCount].name = nullptr;
        t->params[t->paramCount].value = nullptr;
        // The pointers are valid only during this call: length drops to 0 next and the value bytes
        // overwrite the buffer.
        t->propertyHandler(t->userData, t->buffer, t->params);
    }
    t->length = 0;
    t->state = ValueState;
    return true;
}

bool vcardTokenizerPutChar(VCardTokenizer *t, char c)
{
    switch (t->state) {
    case NameState:
        if (c == '\r')
            return true;
        if (c == '\n') {
            vcardTokenizerReset(t); // a line without a colon is dropped
            return true;
        }
        if (c == ':')
            return vcardTokenizerBeginValue(t);
        if (c == ';') {
            if (!vcardTokenizerAppend(t, '\0'))
                return syntaxError(t);
            t->state = BeforeParamState;
            return true;
        }
        if (isWhite(c))
            return true;
        // Name characters are kept as written; white space inside a name is dropped.
        return vcardTokenizerAppend(t, c) || syntaxError(t);
    case BeforeParamState:
        // A colon right after ";" (an empty parameter) is a syntax error, which drops the line and
        // stops the feed.
        if (c == ':')
            return syntaxError(t);
        if (isWhite(c))
            return true;
        // The parameter's name starts at the current length, the byte after the previous
        // terminating zero.
        if (!vcardTokenizerAddParam(t, t->length) || !vcardTokenizerAppend(t, c))
            return syntaxError(t);
        t->state = ParamNameState;
        return true;
    case ParamNameState:
        if (c == ';' || c == '=') {
            if (!vcardTokenizerAppend(t, '\0'))
                return syntaxError(t);
            t->state = c == ';' ? BeforeParamState : BeforeParamValueState;
            return true;
        }
        if (c == ':')
            return vcardTokenizerBeginValue(t);
        if (isWhite(c))
            return true;
        return vcardTokenizerAppend(t, c) || syntaxError(t);
    case BeforeParamValueState:
        // A parameter with "=" but no value, as in "X=:" or "X=;", is a syntax error.
        if (c == ':' || c == ';')
            return syntaxError(t);
        if (isWhite(c))
            return true;
        vcardTokenizerSetParamValue(t, t->length);
        if (!vcardTokenizerAppend(t, c))
            return syntaxError(t);
        t->state = ParamValueState;
        return true;
    case ParamValueState:
        if (c == ':')
            return vcardTokenizerBeginValue(t);
        if (c == ';') {
            // Example: a\;b gives the parameter value "a;b" and a\\b gives "a\b".
            if (t->escape) {
                t->escape = 0;
                return vcardTokenizerAppend(t, ';') || syntaxError(t);
            }
            if (!vcardTokenizerAppend(t, '\0'))
                return syntaxError(t);
            t->state = BeforeParamState;
            return true;
        }
        // White space is dropped from parameter values too, so "a b" reads as "ab".
        if (isWhite(c))
            return true;
        if (c == '\\') {
            if (t->escape) {
                t->escape = 0;
                return vcardTokenizerAppend(t, '\\') || syntaxError(t);
            }
            t->escape = flagSet;
            return true;
        }
        return vcardTokenizerAppend(t, c) || syntaxError(t);
    case ValueState:
        // This '\n' is the one vcardTokenizerFeed sends once it knows the next line is not a
        // continuation, or the final one.
        if (c == '\n')
            return endValue(t);
        if (c == '\r')
            return true;
        // Only the white space between the colon and the first value byte is dropped; after it,
        // spaces are value bytes.
        if (isWhite(c) && t->skipLeadingSpace)
            return true;
        t->skipLeadingSpace = 0;
        // Without a value handler the value bytes are neither decoded nor buffered.
        if (!t->valueHandler)
            return true;
        return decodeValueByte(t, c);
    default:
        return syntaxError(t);
    }
}

bool vcardTokenizerFeed(VCardTokenizer *t, const char *bytes, int length, bool final)
{
    for (int i = 0; i < length; ++i) {
        const char c = bytes[i];
        // Example: "N:a\r\n b\r\nX:1" sends N:a, a space in place of the folded break, then b,
        // then '\n' before X, so the value of N is "a b".
        if (t->lineStart) {
            // Blank lines vanish whether they end in LF or CR LF: a carriage
            // return here must not count as the white space of a folded line.
            if (c == '\n' || c == '\r')
                continue;
            // A continuation line: a pending quoted-printable "=" left by a soft break is
            // cancelled, and the fold becomes one space.
            if (t->folded) {
                t->lineStart = 0;
                if (t->encoding == QuotedPrintable)
                    t->qpPending = 0;
                vcardTokenizerPutChar(t, ' ');
            } else if (isWhite(c)) {
                t->folded = flagSet;
                continue;
            } else {
                t->lineStart = 0;
                // A new line: the held break is sent now, ending the previous property before this
                // byte starts the next name.
                vcardTokenizerPutChar(t, '\n');
            }
        } else if (c == '\n') {
            // A raw '\n' never reaches vcardTokenizerPutChar here; it is held until the next byte
            // decides between a fold and a new line.
            t->lineStart = flagSet;
            t->folded = 0;
            continue;
        }
        if (!vcardTokenizerPutChar(t, c))
            return false;
    }
    if (final)
        return vcardTokenizerPutChar(t, '\n');
    return true;
}

int base64DigitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // "=" maps to -1 as well; decodeBase64Group checks for it before looking up the third and
    // fourth characters.
    return -1;
}

const char *vcardTokenizerVersion()
{
    return "1.0";
}
