// Text in UTF-8, as every part of this system keeps it, and in the UTF-16
// that Windows' wide calls take.
#ifndef COMMON_WIDE_TEXT_WIN_H
#define COMMON_WIDE_TEXT_WIN_H

#include <string>

std::wstring wide_from_utf8(const std::string& text);

#endif
