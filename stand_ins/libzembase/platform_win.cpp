#include <windows.h>

#include <cerrno>
#include <string>

#include "os_file_calls_win.h"
#include "os_win.h"
#include "platform.h"

void platform_local_time(std::time_t when, std::tm* out) { localtime_s(out, &when); }

int platform_hold_file(intptr_t file, const std::string& text) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    if (!os_file_calls.SetEndOfFile(handle)) return errno_from_win32(GetLastError());
    size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const bool ok =
            os_file_calls.WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr);
        if (!ok || written == 0) {
            const int error = ok ? EIO : errno_from_win32(GetLastError());
            LARGE_INTEGER start{};
            os_file_calls.SetFilePointerEx(handle, start, nullptr, FILE_BEGIN);
            os_file_calls.SetEndOfFile(handle);
            return error;
        }
        done += written;
    }
    return 0;
}

void platform_release_file(intptr_t hold) { os_file_calls.CloseHandle(reinterpret_cast<HANDLE>(hold)); }

int64_t platform_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

// Windows puts each write on an append-only handle whole at the end of the
// file, but Wine finds the end and writes there in two steps, so writes
// from two threads at once can land on the same bytes: appends take turns.
namespace {
constinit SRWLOCK append_lock = SRWLOCK_INIT;
}  // namespace

size_t platform_append(intptr_t file, const char* data, size_t size, int* error) {
    DWORD written = 0;
    AcquireSRWLockExclusive(&append_lock);
    const bool ok = os_file_calls.WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(size), &written, nullptr);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    ReleaseSRWLockExclusive(&append_lock);
    *error = ok ? 0 : errno_from_win32(code);
    return written;
}

namespace {

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return os_file_calls.GetFileInformationByHandle(a, &first) && os_file_calls.GetFileInformationByHandle(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

std::wstring in_folder(const agent_folder& folder, const std::string& name) {
    return wide_from_utf8(folder.path + "\\" + name);
}

}  // namespace

bool platform_ends_with(const agent_folder& folder, const std::string& name, intptr_t file, const char* data,
                        size_t size, bool cut) {
    // The log's own handle may only append; the file is read and cut
    // through a second one, taken only when a write went wrong.
    HANDLE other = os_file_calls.CreateFileW(in_folder(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    bool ends = false;
    LARGE_INTEGER length{};
    AcquireSRWLockExclusive(&append_lock);
    if (same_file(other, reinterpret_cast<HANDLE>(file)) && os_file_calls.GetFileSizeEx(other, &length) &&
        length.QuadPart >= static_cast<LONGLONG>(size)) {
        LARGE_INTEGER start{};
        start.QuadPart = length.QuadPart - static_cast<LONGLONG>(size);
        std::string tail(size, '\0');
        DWORD got = 0;
        ends = os_file_calls.SetFilePointerEx(other, start, nullptr, FILE_BEGIN) &&
               os_file_calls.ReadFile(other, tail.data(), static_cast<DWORD>(size), &got, nullptr) && got == size &&
               tail.compare(0, size, data, size) == 0;
        if (ends && cut) {
            ends = os_file_calls.SetFilePointerEx(other, start, nullptr, FILE_BEGIN) && os_file_calls.SetEndOfFile(other);
        }
    }
    ReleaseSRWLockExclusive(&append_lock);
    os_file_calls.CloseHandle(other);
    return ends;
}

int64_t platform_append_size(intptr_t file) {
    LARGE_INTEGER size{};
    return os_file_calls.GetFileSizeEx(reinterpret_cast<HANDLE>(file), &size) ? static_cast<int64_t>(size.QuadPart) : 0;
}

void platform_close_append(intptr_t file) { os_file_calls.CloseHandle(reinterpret_cast<HANDLE>(file)); }

int platform_rename_in(const agent_folder& folder, const std::string& from, const std::string& to) {
    // Every handle open on `from` must share delete for this to pass: the
    // log's own does; a reader that does not makes it fail, and the caller
    // goes on without the rename.
    if (os_file_calls.MoveFileExW(in_folder(folder, from).c_str(), in_folder(folder, to).c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    return errno_from_win32(GetLastError());
}

bool platform_is_folder_in(const agent_folder& folder, const std::string& name) {
    const DWORD attributes = os_file_calls.GetFileAttributesW(in_folder(folder, name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
