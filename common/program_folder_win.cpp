#include <windows.h>

#include <vector>

#include "program_folder.h"

std::string program_folder() {
    // Long paths (up to 32767 characters) and any characters: the wide call,
    // its answer turned into UTF-8.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), nullptr,
                                         0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), path.data(), size, nullptr,
                        nullptr);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}
