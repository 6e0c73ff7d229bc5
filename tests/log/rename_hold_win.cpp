#include <windows.h>

#include "rename_hold.h"

std::string hold_against_rename(const std::filesystem::path& path, rename_hold* hold) {
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "cannot open " + path.string() + " (" + std::to_string(GetLastError()) + ")";
    hold->path = path;
    hold->handle = reinterpret_cast<intptr_t>(file);
    return "";
}

void release_rename_hold(rename_hold* hold) {
    if (hold->handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(hold->handle));
    hold->handle = -1;
}
