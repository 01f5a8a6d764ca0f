#pragma once

#include <QByteArray>
#include <QString>

// The string of a message's attributedBody: a typedstream ("streamtyped")
// archive of an NSAttributedString, where newer phones keep a text that the
// text column leaves NULL. Bounded by the blob: any blob that does not have
// the expected shape (another header, bad UTF-8) gives an empty string, never
// an error. A string whose declared length runs past the blob ends at its
// object's end mark (bytes 86 84), or is empty when none follows it. U+FFFC
// marks an attachment's place, as in the text column.
QString attributedBodyText(const QByteArray &body);

// The text people see of a message whose text column holds `text`: that text,
// or where it is empty the string of its attributedBody.
QString messageBodyText(const QString &text, const QByteArray &attributedBody);
