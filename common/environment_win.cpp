#include <windows.h>

#include <vector>

#include "environment.h"
#include "wide_text_win.h"

std::string environment_setting(const char* name) {
    // The process block through the wide call, so that a path in a setting
    // keeps characters outside the ANSI code page.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetEnvironmentVariableW(wide_from_utf8(name).c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    return utf8_from_wide(buffer.data(), length);
}
