// Made in the user's temporary folder (GetTempPathW) with
// FILE_FLAG_DELETE_ON_CLOSE, shared with nobody.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "os_win.h"
#include "temp_file.h"

std::FILE* temp_file_create(std::string* problem) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        *problem = "there is no temporary folder: " + system_error_text(GetLastError());
        return nullptr;
    }
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(folder, L"tbr", 0, name) == 0) {
        *problem = "cannot make a temporary file: " + system_error_text(GetLastError());
        return nullptr;
    }
    HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *problem = "cannot open a temporary file: " + system_error_text(GetLastError());
        DeleteFileW(name);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        *problem = "cannot use a temporary file";
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (!file) {
        _close(fd);
        *problem = "cannot use a temporary file";
    }
    return file;
}
