#pragma once

// A byte-driven vCard tokenizer with a small C-style interface. It unfolds
// continuation lines, splits each property line into name, parameters and
// value, decodes quoted-printable and base64 values and hands the parts to two
// handlers. Functions that can fail return 0 (false). One tokenizer serves one
// parse on one thread; it reuses one buffer for all lines and gives back a
// buffer that grew above 1024 bytes at the end of its line.

// One parameter as the property handler sees it; value is null when the
// parameter has none. The array ends with an entry whose name is null.
struct VCardParam
{
    const char *name;
    const char *value;
};

typedef void (*VCardPropertyHandler)(void *userData, const char *name, const VCardParam *params);
// Called with the decoded value bytes of a line, then once more with null and 0.
typedef void (*VCardValueHandler)(void *userData, const char *bytes, int length);

struct VCardTokenizer
{
    int lineStart; // a line break is held until the next byte shows whether the line goes on
    int folded; // white space followed the held line break
    char *buffer; // name, then parameters, then the value of the current line
    int capacity;
    int length;
    int state; // 0 name, 1 before a parameter, 2 parameter name, 3 before its value, 4 its value, 5 value
    int skipLeadingSpace;
    VCardParam *params; // while a line is read: offsets into buffer (value offset 0: none)
    int paramCapacity;
    int paramCount;
    int escape; // a backslash was read in a parameter value
    int encoding; // 0 none, 1 quoted-printable, 2 base64, 3 8-bit
    int qpPending; // an "=" was read
    char decode[4]; // held characters of a quoted-printable escape or a base64 group
    int base64Count; // characters held in decode
    void *userData;
    VCardPropertyHandler propertyHandler;
    VCardValueHandler valueHandler;
};

// Flags hold 0 for false and -1 for true.
VCardTokenizer *vcardTokenizerCreate();
void vcardTokenizerDestroy(VCardTokenizer *t);
void vcardTokenizerReset(VCardTokenizer *t);
void vcardTokenizerSetUserData(VCardTokenizer *t, void *userData);
void *vcardTokenizerUserData(const VCardTokenizer *t);
void vcardTokenizerSetPropertyHandler(VCardTokenizer *t, VCardPropertyHandler handler);
void vcardTokenizerSetValueHandler(VCardTokenizer *t, VCardValueHandler handler);

// Feeds bytes; false at the first syntax error, after which the rest is not read.
// With final set the input ends with these bytes.
bool vcardTokenizerFeed(VCardTokenizer *t, const char *bytes, int length, bool final);
// One unfolded byte; false on a syntax error.
bool vcardTokenizerPutChar(VCardTokenizer *t, char c);
// Adds a byte to the buffer; false when memory is short (the buffer is then gone).
bool vcardTokenizerAppend(VCardTokenizer *t, char c);
// Adds a parameter whose name starts at nameOffset and that has no value yet.
bool vcardTokenizerAddParam(VCardTokenizer *t, int nameOffset);
// Sets the value offset of the last parameter.
void vcardTokenizerSetParamValue(VCardTokenizer *t, int valueOffset);
// Ends the property part of a line and calls the property handler.
bool vcardTokenizerBeginValue(VCardTokenizer *t);
// 0..63 for a character of the standard base64 alphabet, -1 for any other.
int base64DigitValue(char c);
const char *vcardTokenizerVersion();
