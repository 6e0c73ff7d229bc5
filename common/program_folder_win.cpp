#include <windows.h>

#include <vector>

#include "program_folder.h"
#include "wide_text_win.h"

std::string program_folder() {
    // Long paths (up to 32767 characters) and any characters: the wide call,
    // its answer turned into UTF-8.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    const std::string path = utf8_from_wide(buffer.data(), length);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}
