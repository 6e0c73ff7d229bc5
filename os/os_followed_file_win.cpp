#include <windows.h>

#include <filesystem>

#include "os_followed_file.h"

namespace {

HANDLE open_shared(const std::string& path, DWORD access) {
    // Sharing delete lets the writer rename the file while it is open here.
    const std::wstring wide = std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str())).wstring();
    return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool identity(HANDLE file, BY_HANDLE_FILE_INFORMATION* out) { return GetFileInformationByHandle(file, out) != 0; }

}  // namespace

int64_t followed_file_size(intptr_t file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

int64_t followed_file_read(intptr_t file, int64_t offset, char* buffer, int64_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(file), buffer, static_cast<DWORD>(size), &got, &at)) return got;
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

bool followed_file_named(intptr_t, const std::string& folder_path, intptr_t file, const std::string& name) {
    const std::string path = folder_path + "\\" + name;
    // Opened only to ask which file the name leads to, for which reading
    // its attributes is enough (with no access at all, Wine refuses the
    // question, and every file would seem replaced).
    HANDLE named = open_shared(path, FILE_READ_ATTRIBUTES);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION held{};
    BY_HANDLE_FILE_INFORMATION now{};
    const bool same = identity(reinterpret_cast<HANDLE>(file), &held) && identity(named, &now) &&
                      held.dwVolumeSerialNumber == now.dwVolumeSerialNumber &&
                      held.nFileIndexHigh == now.nFileIndexHigh && held.nFileIndexLow == now.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void followed_file_close(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }
