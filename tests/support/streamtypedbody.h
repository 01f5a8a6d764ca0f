#pragma once

#include <QByteArray>

// attributedBody blobs in the shape newer phones write: a typedstream archive
// of an NSMutableAttributedString whose string is `utf8`, followed by one
// attribute run. The length takes its shortest form unless `lengthBytes`
// asks for 2 (0x81 prefix) or 4 (0x82 prefix).
QByteArray streamtypedBody(const QByteArray &utf8, int lengthBytes = 0);
// The same archive whose length field declares `declaredLength` bytes for the
// string, as some phones write it (157 for a string of 17); the field takes
// the 0x81 form from 128 on.
QByteArray streamtypedBodyDeclaring(const QByteArray &utf8, quint32 declaredLength);
