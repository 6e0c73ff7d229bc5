// Text in UTF-8, as every part of this system keeps it, and in the UTF-16
// that Windows' wide calls take.
#ifndef COMMON_WIDE_TEXT_WIN_H
#define COMMON_WIDE_TEXT_WIN_H

#include <cstddef>
#include <string>

std::wstring wide_from_utf8(const std::string& text);
// The `length` UTF-16 units at `text` in UTF-8; empty when they do not convert.
std::string utf8_from_wide(const wchar_t* text, size_t length);

#endif
