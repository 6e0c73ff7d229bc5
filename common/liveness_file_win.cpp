#include <windows.h>

#include "liveness_file_platform.h"
#include "system_error_win.h"

namespace {

// A file in use by a reader may refuse the rename for a moment; a reader
// holds it only for one read.
constexpr int REPLACE_ATTEMPTS = 200;
constexpr DWORD REPLACE_PAUSE_MS = 5;

bool is_transient(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
           code == ERROR_LOCK_VIOLATION;
}

}  // namespace

int liveness_platform_read_file(const std::string& path, std::string* text) {
    // Sharing delete lets the writer rename its new file over this one while
    // it is being read; this read still sees the old file whole.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return errno_from_win32(GetLastError());
    text->clear();
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const int error = errno_from_win32(GetLastError());
            CloseHandle(file);
            return error;
        }
        if (got == 0) break;
        text->append(buffer, got);
    }
    CloseHandle(file);
    return 0;
}

int liveness_platform_replace_file(const std::string& from, const std::string& to) {
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < REPLACE_ATTEMPTS; ++attempt) {
        if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
        code = GetLastError();
        if (!is_transient(code)) break;
        Sleep(REPLACE_PAUSE_MS);
    }
    return errno_from_win32(code);
}
