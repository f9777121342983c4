#pragma once

#include <QString>

#include <string>
#include <string_view>

// Bytes of the active code page to and from what the screen shows. The model keeps bytes; only the
// display converts.
QString BytesToQString(std::string_view strBytes);
std::string QStringToBytes(const QString& str);
