#include <windows.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform.h"
#include "system_error_win.h"

namespace {

std::string to_utf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring to_wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

void platform_make_parent_dirs(const std::string& path) {
    for (size_t sep = path.find_first_of("\\/", 1); sep != std::string::npos;
         sep = path.find_first_of("\\/", sep + 1)) {
        CreateDirectoryW(to_wide(path.substr(0, sep)).c_str(), nullptr);
    }
}

uint64_t platform_thread_id() { return GetCurrentThreadId(); }

void platform_local_time(std::time_t when, std::tm* out) { localtime_s(out, &when); }

int platform_hold_file(const std::string& path, const std::string& text, intptr_t* hold) {
    // Others may read the file (a watchdog reads the pid in it) but not open
    // it for writing while this handle is open: that is the hold.
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return errno_from_win32(GetLastError());
    DWORD written = 0;
    if (!SetEndOfFile(file) ||
        !WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        const int error = errno_from_win32(GetLastError());
        CloseHandle(file);
        return error;
    }
    if (written != text.size()) {
        CloseHandle(file);
        return EIO;
    }
    *hold = reinterpret_cast<intptr_t>(file);
    return 0;
}

void platform_release_file(intptr_t hold) { CloseHandle(reinterpret_cast<HANDLE>(hold)); }

int64_t platform_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

intptr_t platform_open_append(const std::string& path, std::string* error) {
    // Append access alone: the system puts every write at the end of the
    // file, so writes from several threads never overwrite one another.
    // Sharing delete lets the log be renamed aside while this handle writes
    // to it, and readers that share delete too do not hold that up.
    HANDLE file = CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "Windows error " + std::to_string(GetLastError());
        return PLATFORM_NO_FILE;
    }
    return reinterpret_cast<intptr_t>(file);
}

// Windows puts each write on an append-only handle whole at the end of the
// file, but Wine finds the end and writes there in two steps, so writes
// from two threads at once can land on the same bytes: appends take turns.
namespace {
constinit SRWLOCK append_lock = SRWLOCK_INIT;
}  // namespace

bool platform_append(intptr_t file, const char* data, size_t size) {
    DWORD written = 0;
    AcquireSRWLockExclusive(&append_lock);
    const bool ok = WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(size),
                              &written, nullptr);
    ReleaseSRWLockExclusive(&append_lock);
    return ok && written == size;
}

int64_t platform_append_size(intptr_t file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size) ? static_cast<int64_t>(size.QuadPart) : 0;
}

void platform_close_append(intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

int platform_rename_over(const std::string& from, const std::string& to) {
    // Every handle open on `from` must share delete for this to pass: the
    // log's own does; a reader that does not makes it fail, and the caller
    // goes on without the rename.
    if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    return errno_from_win32(GetLastError());
}
