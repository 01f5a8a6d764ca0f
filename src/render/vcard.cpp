/*
 * Reads vCard data into a list of cards and writes cards back. parseVCards drives a VCardTokenizer
 * with a ParseContext as user data: the property handler opens a card on BEGIN, closes it on END
 * and appends every other property to the open card. The value handler then stores the decoded
 * bytes in the property just appended. The remaining helpers turn a stored value into text, split
 * it at unescaped semicolons or index a card by name, while the two encoders and writeVCard serve
 * the output side.
 */
#include "vcard.h"

#include "vcardtokenizer.h"

#include <QTextCodec>

namespace {

// What parseVCards hands to the tokenizer as user data.
struct ParseContext
{
    // Cards in the order their BEGIN lines appear; a card stays in the list even when no END
    // follows it.
    QList<VCard> cards;
    int card = -1; // index of the open card; -1 outside a card
    int property = -1; // index of the property whose value is read; -1 for none
};

// Property handler: BEGIN and END only move the open-card index, and any other name becomes a new
// property of the open card (or is skipped outside a card) and the target of the value bytes that
// follow.
void onVCardProperty(void *userData, const char *name, const VCardParam *params)
{
    auto *ctx = static_cast<ParseContext *>(userData);
    const QByteArray bytes(name);
    if (bytes == "BEGIN") {
        ctx->cards.append(VCard());
        ctx->card = ctx->cards.size() - 1;
        // BEGIN's own value ("VCARD") must not land in the last property of a
        // card that had no END.
        ctx->property = -1;
        return;
    }
    if (bytes == "END") {
        ctx->card = -1;
        ctx->property = -1;
        return;
    }
    if (ctx->card < 0) {
        ctx->property = -1;
        return;
    }
    VCardProperty property;
    property.name = QString::fromLatin1(bytes);
    // The array ends at the entry whose name is null. A parameter without value is stored as an
    // empty string, which the writer prints bare, and a repeated parameter name replaces the
    // earlier one in the map.
    for (const VCardParam *p = params; p && p->name; ++p)
        property.params.insert(QString::fromLatin1(p->name), p->value ? QString::fromLatin1(p->value) : QString(""));
    VCard &card = ctx->cards[ctx->card];
    card.append(property);
    ctx->property = card.size() - 1;
}

void onVCardValueBytes(void *userData, const char *bytes, int length)
{
    auto *ctx = static_cast<ParseContext *>(userData);
    // After each value the tokenizer calls once more with null and 0; the length test keeps that
    // call from erasing the bytes just stored, and a value with no bytes leaves the property's
    // value empty.
    if (length == 0 || ctx->card < 0 || ctx->property < 0)
        return;
    ctx->cards[ctx->card][ctx->property].value = QByteArray(bytes, length);
}

} // namespace

QList<VCard> parseVCards(const QByteArray &data)
{
    ParseContext ctx;
    VCardTokenizer *t = vcardTokenizerCreate();
    if (!t)
        return ctx.cards;
    vcardTokenizerSetUserData(t, &ctx);
    vcardTokenizerSetPropertyHandler(t, onVCardProperty);
    vcardTokenizerSetValueHandler(t, onVCardValueBytes);
    // The whole input goes in one call with final set, so a last line without a line break is
    // still ended; a false result from a syntax error is ignored and the cards read so far are
    // returned.
    vcardTokenizerFeed(t, data.constData(), data.size(), true);
    vcardTokenizerDestroy(t);
    return ctx.cards;
}

QString vcardValueToString(const VCardProperty &property)
{
    const auto charset = property.params.constFind(QStringLiteral("CHARSET"));
    if (charset != property.params.constEnd()) {
        // A codec name that Qt does not know falls through to the local 8-bit decoding, the same
        // as a missing parameter.
        if (QTextCodec *codec = QTextCodec::codecForName(charset.value().toLatin1()))
            return codec->toUnicode(property.value);
    }
    return QString::fromLocal8Bit(property.value);
}

QStringList splitVCardValue(const VCardProperty &property)
{
    const QString text = vcardValueToString(property);
    QStringList parts;
    QString part;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            part += text.at(++i);
        } else if (c == QLatin1Char(';')) {
            parts.append(part);
            part.clear();
        } else if (c != QLatin1Char('\\')) {
            part += c;
        }
    }
    // Only an empty last part is left out, so "a;" gives one part and an empty value gives none.
    if (!part.isEmpty())
        parts.append(part);
    return parts;
}

QMap<QString, VCardProperty> vcardPropertiesByName(const VCard &card)
{
    QMap<QString, VCardProperty> byName;
    // QMap::insert replaces an existing key, so a later property of the same name wins.
    for (const VCardProperty &p : card)
        byName.insert(p.name, p);
    return byName;
}

QByteArray encodeQuotedPrintable(const QByteArray &data, int lineLength)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    int count = 0;
    for (const char ch : data) {
        const auto b = static_cast<unsigned char>(ch);
        // Space, tab, control bytes, bytes above 0x7E and "=" are escaped; for example "a b"
        // becomes "a=20b".
        if (b < '!' || b > '~' || b == '=') {
            out += '=';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
            count += 3;
        } else {
            out += ch;
            ++count;
        }
        // The count is checked after the unit is written: with lineLength 10 the seventh plain
        // byte brings it to 7 and triggers a break, and a lineLength of 0 gives one unbroken line.
        // The break ends in CR LF and a space, so what follows reads as a folded line.
        if (lineLength != 0 && count >= lineLength - 3) {
            out += "=\r\n ";
            count = 0;
        }
    }
    return out;
}

QByteArray encodeBase64Folded(const QByteArray &data, int lineLength)
{
    const QByteArray text = data.toBase64();
    if (lineLength <= 0)
        return text;
    QByteArray out;
    // Example: eight base64 characters with lineLength 3 give "abc", "def" and "gh", each piece
    // after the first starting a folded line.
    for (int i = 0; i < text.size(); i += lineLength) {
        if (i > 0)
            out += "\r\n ";
        out += text.mid(i, lineLength);
    }
    return out;
}

QByteArray writeVCard(const VCard &card)
{
    QByteArray out = "BEGIN:VCARD\r\n";
    for (const VCardProperty &p : card) {
        out += p.name.toLatin1();
        for (auto it = p.params.constBegin(); it != p.params.constEnd(); ++it)
        {
            // A parameter without value is written bare: "NAME=" with nothing
            // after it would not read back.
            out += ';' + it.key().toLatin1();
            if (!it.value().isEmpty())
                out += '=' + it.value().toLatin1();
        }
        // Values go out as they are stored, with no encoding or escaping added; QMap iteration
        // writes the parameters sorted by name, not in the order they were read.
        out += ':' + p.value + "\r\n";
    }
    out += "END:VCARD\r\n";
    return out;
}
