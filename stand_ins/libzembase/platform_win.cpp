#include <windows.h>

#include <cerrno>
#include <string>

#include "platform.h"
#include "system_error_win.h"
#include "wide_text_win.h"

uint64_t platform_thread_id() { return GetCurrentThreadId(); }

void platform_local_time(std::time_t when, std::tm* out) { localtime_s(out, &when); }

int platform_hold_file(intptr_t file, const std::string& text) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    DWORD written = 0;
    if (!SetEndOfFile(handle) ||
        !WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        return errno_from_win32(GetLastError());
    }
    return written == text.size() ? 0 : EIO;
}

void platform_release_file(intptr_t hold) { CloseHandle(reinterpret_cast<HANDLE>(hold)); }

int64_t platform_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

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
    if (MoveFileExW(wide_from_utf8(from).c_str(), wide_from_utf8(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    return errno_from_win32(GetLastError());
}
