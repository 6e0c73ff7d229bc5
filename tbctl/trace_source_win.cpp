// Opened by the wide call, so that any name the system holds can be given;
// only a disk file is read (not a pipe, a console or a device).
#include <windows.h>

#include "os_win.h"
#include "trace_source.h"

namespace {

std::string error_text(DWORD code) {
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return "there is no such file";
    return system_error_text(code);
}

}  // namespace

bool trace_source_open(const std::string& path, trace_source* source, std::string* problem) {
    *source = trace_source{};
    if (path == "-") {
        source->handle = reinterpret_cast<intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
        source->standard_input = true;
        return true;
    }
    const std::wstring wide = wide_from_utf8(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *problem = "it is a folder, not a file";
        return false;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *problem = error_text(GetLastError());
        return false;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        *problem = "it is not a file on a disk (a pipe or a device): to replay a stream, give it as standard input";
        return false;
    }
    source->handle = reinterpret_cast<intptr_t>(file);
    return true;
}

long trace_source_read(trace_source* source, char* buffer, size_t size, std::string* problem) {
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(source->handle), buffer, wanted, &got, nullptr)) return static_cast<long>(got);
    const DWORD code = GetLastError();
    // A pipe whose writer has gone has ended.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
    *problem = error_text(code);
    return -1;
}

void trace_source_close(trace_source* source) {
    if (!source->standard_input && source->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(source->handle));
    source->handle = -1;
}
