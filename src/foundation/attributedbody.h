#pragma once

#include <QByteArray>
#include <QString>

// The string of a message's attributedBody: a typedstream ("streamtyped")
// archive of an NSAttributedString, where newer phones keep a text that the
// text column leaves NULL. Bounded by the blob: any blob that does not have
// the expected shape (another header, a length past its end, bad UTF-8) gives
// an empty string, never an error. U+FFFC marks an attachment's place, as in
// the text column.
QString attributedBodyText(const QByteArray &body);
