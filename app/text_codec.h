#pragma once

#include "platform/codepage.h"

#include <QString>

#include <string>
#include <string_view>

// Bytes of the active code page to and from what the screen shows. The model keeps bytes; only the
// display converts.
QString BytesToQString(std::string_view strBytes);
std::string QStringToBytes(const QString& str);

// The code page the document's texts were read under, which is UTF-8 for a file read converted
// whatever the locale's is; until it is set, the active one.
void SetDocumentCodePage(codepage::ECodePage nCodePage);
// The document's texts (names, values, texts) to and from what the screen shows.
QString DocumentToQString(std::string_view strBytes);
std::string QStringToDocument(const QString& str);
