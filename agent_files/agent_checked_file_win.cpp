// Files on Windows: those written are opened as themselves, never through a
// symbolic link or junction (FILE_FLAG_OPEN_REPARSE_POINT, then the handle's
// attributes checked); those read are refused when their name is one. Each
// is used only when the handle is a disk file: a named pipe or a device in a
// file's place is refused before any read or write can wait on it. Every
// system call goes through the seam's table (os_file_calls.h).
#include <windows.h>
#include <bcrypt.h>

#include <cerrno>
#include <cwchar>

#include "agent_checked_file.h"
#include "agent_checked_file_platform.h"
#include "os_file_calls_win.h"
#include "os_win.h"

namespace {

// A file in use by a reader may refuse a rename for a moment; a reader
// holds it only for one read.
constexpr int REPLACE_ATTEMPTS = 200;
constexpr DWORD REPLACE_PAUSE_MS = 5;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring in_folder(const agent_folder& folder, const std::string& name) {
    return wide_from_utf8(folder.path + "\\" + name);
}

int last_errno() { return errno_from_win32(GetLastError()); }

// Why a name could not be opened as a file: ELOOP or EISDIR when the name
// is a link or a folder (which refuse a plain open as access denied),
// otherwise `fallback`.
int kind_of_entry(const std::wstring& path, int fallback) {
    const DWORD attributes = os_file_calls.GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fallback;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EISDIR;
    return fallback;
}

// 0 for a handle of a plain disk file; otherwise closes it.
int accept_regular(HANDLE file) {
    int error = 0;
    BY_HANDLE_FILE_INFORMATION information{};
    if (os_file_calls.GetFileType(file) != FILE_TYPE_DISK) error = EINVAL;
    else if (!os_file_calls.GetFileInformationByHandle(file, &information)) error = last_errno();
    else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) error = ELOOP;
    else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) error = EISDIR;
    if (error != 0) os_file_calls.CloseHandle(file);
    return error;
}

// Append access alone: the system puts every write at the end of the file,
// so writes from several threads never overwrite one another.
DWORD access_of(checked_use use) {
    return use == checked_use::append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_READ | GENERIC_WRITE;
}

// Others may read a held file (a watchdog reads the pid in it) but not open
// it for writing while it is held: that is the hold.
DWORD sharing_of(checked_use use) { return use == checked_use::append ? SHARE_ALL : FILE_SHARE_READ; }

HANDLE open_as_itself(const std::wstring& path, DWORD access, DWORD sharing, DWORD disposition) {
    return os_file_calls.CreateFileW(path.c_str(), access, sharing, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A file open as a reparse point refuses to be renamed under Wine for as
// long as it is open, and the log is renamed aside while it is written: it
// is refused when its name is a link, and opened plainly.
HANDLE open_for(checked_use use, const std::wstring& path, DWORD disposition) {
    if (use == checked_use::hold) return open_as_itself(path, access_of(use), sharing_of(use), disposition);
    if (kind_of_entry(path, 0) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return os_file_calls.CreateFileW(path.c_str(), access_of(use), sharing_of(use), nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

int open_to_read(const std::string& path, HANDLE* file) {
    // Sharing delete lets a writer rename a new file over this one while it
    // is read; the read still sees the old file whole. A file opened as a
    // reparse point refuses that rename under Wine for as long as it is
    // open, so a reader asks first whether the name is a link, and opens it
    // plainly; it only reads, and what it opens must still be a disk file.
    const std::wstring wide = wide_from_utf8(path);
    const int kind = kind_of_entry(wide, 0);
    if (kind != 0) return kind;
    *file = os_file_calls.CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
    if (*file == INVALID_HANDLE_VALUE) return kind_of_entry(wide, last_errno());
    // The name's attributes were judged above; the handle is asked only
    // what they cannot tell, and is held no longer than the read needs.
    if (os_file_calls.GetFileType(*file) != FILE_TYPE_DISK) {
        os_file_calls.CloseHandle(*file);
        return EINVAL;
    }
    return 0;
}

}  // namespace

int checked_open_in(const agent_folder& folder, const std::string& name, checked_use use, unsigned,
                    intptr_t* file) {
    const std::wstring path = in_folder(folder, name);
    for (int attempt = 0; attempt < CHECKED_CREATE_ATTEMPTS; ++attempt) {
        HANDLE handle = open_for(use, path, CREATE_NEW);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            handle = open_for(use, path, OPEN_EXISTING);
            if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) continue;
        }
        if (handle == INVALID_HANDLE_VALUE) return kind_of_entry(path, last_errno());
        const int error = accept_regular(handle);
        if (error == 0) *file = reinterpret_cast<intptr_t>(handle);
        return error;
    }
    return EAGAIN;
}

int checked_write_all(intptr_t file, const char* data, size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!os_file_calls.WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr)) return last_errno();
        if (written == 0) return EIO;
        data += written;
        size -= written;
    }
    return 0;
}

int checked_close(intptr_t file) { return os_file_calls.CloseHandle(reinterpret_cast<HANDLE>(file)) ? 0 : last_errno(); }

int checked_replace_in(const agent_folder& folder, const std::string& from, const std::string& to) {
    const std::wstring source = in_folder(folder, from);
    const std::wstring target = in_folder(folder, to);
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < REPLACE_ATTEMPTS; ++attempt) {
        if (os_file_calls.MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) break;
        Sleep(REPLACE_PAUSE_MS);
    }
    return errno_from_win32(code);
}

int checked_remove_in(const agent_folder& folder, const std::string& name) {
    return os_file_calls.DeleteFileW(in_folder(folder, name).c_str()) ? 0 : last_errno();
}

int checked_list_in(const agent_folder& folder, std::vector<std::string>* names) {
    names->clear();
    WIN32_FIND_DATAW found{};
    HANDLE search = os_file_calls.FindFirstFileW(in_folder(folder, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : last_errno();
    do {
        const std::string name = utf8_from_wide(found.cFileName, wcslen(found.cFileName));
        if (name != "." && name != "..") names->push_back(name);
    } while (os_file_calls.FindNextFileW(search, &found));
    os_file_calls.FindClose(search);
    return 0;
}

int checked_platform_random(unsigned char* bytes, size_t size) {
    const NTSTATUS status =
        os_file_calls.BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return status == 0 ? 0 : EIO;
}

int checked_platform_create_new(const agent_folder& folder, const std::string& name, unsigned, intptr_t* file) {
    HANDLE handle = open_as_itself(in_folder(folder, name), GENERIC_WRITE, 0, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_EXISTS ? EEXIST : last_errno();
    }
    *file = reinterpret_cast<intptr_t>(handle);
    return 0;
}

long checked_platform_read(intptr_t file, char* buffer, size_t size) {
    DWORD got = 0;
    if (!os_file_calls.ReadFile(reinterpret_cast<HANDLE>(file), buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return -last_errno();
    }
    return static_cast<long>(got);
}

int checked_open_to_read_in(const agent_folder& folder, const std::string& name, intptr_t* file,
                            std::string* problem) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    const int error = open_to_read(folder.path + "\\" + name, &handle);
    if (error != 0) {
        *problem = checked_file_problem(error, 0);
        return error;
    }
    *file = reinterpret_cast<intptr_t>(handle);
    return 0;
}
