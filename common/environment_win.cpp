#include <windows.h>

#include <vector>

#include "environment.h"

std::string environment_setting(const char* name) {
    // The process block through the wide call, so that a path in a setting
    // keeps characters outside the ANSI code page.
    const int name_size = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (name_size <= 0) return {};
    std::vector<wchar_t> wide_name(static_cast<size_t>(name_size));
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide_name.data(), name_size);
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetEnvironmentVariableW(wide_name.data(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), nullptr,
                                         0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string value(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), value.data(), size,
                        nullptr, nullptr);
    return value;
}
