// The folder rule on Windows: the folder is opened as itself, not through a
// symbolic link or junction (FILE_FLAG_OPEN_REPARSE_POINT), and judged on
// the handle it will be used through. Its owner and access list are those it
// inherits from the agent's install, and are not judged here.
#include <windows.h>

#include <cerrno>

#include "agent_folder.h"
#include "system_error_win.h"
#include "wide_text_win.h"

namespace {

bool refuse(std::string* error, int code, const std::string& text) {
    *error = text;
    errno = code;
    return false;
}

void make_folders_down_to(const std::string& path) {
    for (size_t sep = path.find_first_of("\\/", 1); sep != std::string::npos;
         sep = path.find_first_of("\\/", sep + 1)) {
        CreateDirectoryW(wide_from_utf8(path.substr(0, sep)).c_str(), nullptr);
    }
    CreateDirectoryW(wide_from_utf8(path).c_str(), nullptr);
}

}  // namespace

bool agent_folder_open(const std::string& path, agent_folder* out, std::string* error) {
    const std::string shown = "the folder " + path;
    make_folders_down_to(path);
    HANDLE folder = CreateFileW(wide_from_utf8(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return refuse(error, errno_from_win32(code), "cannot open " + shown + ": " + system_error_text(code));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(folder, &information)) {
        const DWORD code = GetLastError();
        CloseHandle(folder);
        return refuse(error, errno_from_win32(code), "cannot read " + shown + ": " + system_error_text(code));
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(folder);
        return refuse(error, ELOOP, shown + " is a symbolic link or junction");
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(folder);
        return refuse(error, ENOTDIR, shown + " is not a folder");
    }
    out->handle = reinterpret_cast<intptr_t>(folder);
    out->path = path;
    return true;
}

void agent_folder_close(agent_folder* folder) {
    if (folder->handle != AGENT_NO_FOLDER) CloseHandle(reinterpret_cast<HANDLE>(folder->handle));
    folder->handle = AGENT_NO_FOLDER;
}
