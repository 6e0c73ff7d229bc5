// The folder rule on Windows: the folder is opened as itself, not through a
// symbolic link or junction (FILE_FLAG_OPEN_REPARSE_POINT), and judged on
// the handle it will be used through: its owner must be this process's
// user, SYSTEM or the Administrators group, and its access list must let
// nobody else write in it, delete from it or change who may (the Windows
// form of "owned by the agent's user and writable by nobody else"). Every
// system call on the folder goes through the seam's table (os_file_calls.h).
#include <windows.h>
#include <aclapi.h>

#include <cerrno>
#include <vector>

#include "agent_folder.h"
#include "os_file_calls_win.h"
#include "os_win.h"

namespace {

// What lets a trustee put a file into the folder, replace or remove one,
// or give itself those rights.
constexpr ACCESS_MASK CHANGING_RIGHTS = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool refuse(std::string* error, int code, const std::string& text) {
    *error = text;
    errno = code;
    return false;
}

void make_folders_down_to(const std::string& path) {
    for (size_t sep = path.find_first_of("\\/", 1); sep != std::string::npos;
         sep = path.find_first_of("\\/", sep + 1)) {
        os_file_calls.CreateDirectoryW(wide_from_utf8(path.substr(0, sep)).c_str(), nullptr);
    }
    os_file_calls.CreateDirectoryW(wide_from_utf8(path).c_str(), nullptr);
}

bool trusted(PSID sid, PSID user) {
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Why the owner and access list of `folder` let another account change
// what it holds; empty when they do not.
std::string fault_of(HANDLE folder, const std::string& shown) {
    DWORD error = ERROR_SUCCESS;
    std::vector<unsigned char> user = account_token_user(GetCurrentProcess(), &error);
    if (user.empty()) return "cannot tell who owns " + shown + ": this process's user cannot be read (" + system_error_text(error) + ")";
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    error = os_file_calls.GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                            nullptr, &access, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return "cannot read who may use " + shown + ": " + system_error_text(error);
    std::string fault;
    if (!owner || !trusted(owner, account_user_sid(user))) {
        fault = shown + " is owned by " + (owner ? account_name(owner) : std::string("nobody")) +
                ", neither the agent's user nor SYSTEM nor the Administrators";
    } else if (!access) {
        fault = shown + " has no access list: everyone may write in it";
    } else {
        for (DWORD index = 0; index < access->AceCount && fault.empty(); ++index) {
            void* entry = nullptr;
            if (!GetAce(access, index, &entry)) continue;
            const auto* header = static_cast<ACE_HEADER*>(entry);
            // An entry only for what is made inside grants nothing here.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            PSID trustee = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & CHANGING_RIGHTS) != 0 && !trusted(trustee, account_user_sid(user))) {
                fault = shown + " lets " + account_name(trustee) + " write in it";
            }
        }
    }
    LocalFree(descriptor);
    return fault;
}

bool open_folder(const std::string& path, bool make, agent_folder* out, std::string* error) {
    const std::string shown = "the folder " + path;
    if (make) make_folders_down_to(path);
    HANDLE folder = os_file_calls.CreateFileW(wide_from_utf8(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return refuse(error, ENOENT, "there is no " + shown);
        }
        return refuse(error, errno_from_win32(code), "cannot open " + shown + ": " + system_error_text(code));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!os_file_calls.GetFileInformationByHandle(folder, &information)) {
        const DWORD code = GetLastError();
        os_file_calls.CloseHandle(folder);
        return refuse(error, errno_from_win32(code), "cannot read " + shown + ": " + system_error_text(code));
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        os_file_calls.CloseHandle(folder);
        return refuse(error, ELOOP, shown + " is a symbolic link or junction");
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        os_file_calls.CloseHandle(folder);
        return refuse(error, ENOTDIR, shown + " is not a folder");
    }
    const std::string fault = fault_of(folder, shown);
    if (!fault.empty()) {
        os_file_calls.CloseHandle(folder);
        return refuse(error, EPERM, fault);
    }
    out->handle = reinterpret_cast<intptr_t>(folder);
    out->path = path;
    return true;
}

}  // namespace

bool agent_folder_open(const std::string& path, agent_folder* out, std::string* error) {
    return open_folder(path, true, out, error);
}

bool agent_folder_open_to_read(const std::string& path, agent_folder* out, std::string* error) {
    return open_folder(path, false, out, error);
}

void agent_folder_close(agent_folder* folder) {
    if (folder->handle != AGENT_NO_FOLDER) os_file_calls.CloseHandle(reinterpret_cast<HANDLE>(folder->handle));
    folder->handle = AGENT_NO_FOLDER;
}
