/*
 * Each direction calls the system twice, first to learn the size and then to fill a string of that
 * size.
 */
#include "wide_text_win.h"

#include <windows.h>

std::wstring wide_from_utf8(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // The length -1 makes the size include the closing zero, which the resize drops. A failed
    // conversion counts as 1, so the result is empty.
    std::wstring out(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

std::string utf8_from_wide(const wchar_t* text, size_t length) {
    const int units = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, units, out.data(), size, nullptr, nullptr);
    return out;
}
