#pragma once
// The one crossing between our UTF-16 text and Qt's: both hold UTF-16 code
// units, so the units are copied as they are. Never go through std::wstring
// (32-bit wchar_t here) or a narrow charset: a lone surrogate that stands for
// a byte of a file name must survive the round trip.
#include <QString>

#include <kdbase/wstring.h>

namespace kdura {

inline QString to_qstring(const corvo::wstring& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

inline corvo::wstring to_wstring(const QString& text) {
    return corvo::wstring(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

}  // namespace kdura
