// The server's user on Windows: the pipe tells the server's process id, and
// that process's token its user, compared with the user of this process's
// own token. SYSTEM is trusted as root is on POSIX; another administrator
// is not: being in that group does not make a process able to act as this
// user, and an agent that runs as a user of its own is talked to as it.
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "endpoint_server_identity.h"
#include "system_error_win.h"

namespace {

// The TOKEN_USER of `process`'s token; empty, with the system's error code
// in *error, when it cannot be read.
std::vector<unsigned char> token_user_of(HANDLE process, DWORD* error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        *error = GetLastError();
        buffer.clear();
    }
    CloseHandle(token);
    return buffer;
}

PSID sid_of(std::vector<unsigned char>& token_user) {
    return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

// "DOMAIN\user", or the SID's text when the account has no name here.
std::string account_name(PSID sid) {
    char name[256];
    char domain[256];
    DWORD name_size = sizeof name;
    DWORD domain_size = sizeof domain;
    SID_NAME_USE use{};
    if (LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        return domain_size > 0 ? std::string(domain) + "\\" + name : std::string(name);
    }
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an account that cannot be named";
    const std::string named = std::string("the account ") + text;
    LocalFree(text);
    return named;
}

}  // namespace

bool ipc_server_is_trusted(ipc_socket s, std::string* who) {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(s), &pid)) {
        *who = "a process that the pipe does not name (" + system_error_text(GetLastError()) + ")";
        return false;
    }
    const std::string process = "pid " + std::to_string(pid);
    const HANDLE server_process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (server_process == nullptr) {
        *who = process + ", whose user cannot be read (" + system_error_text(GetLastError()) + ")";
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    std::vector<unsigned char> server = token_user_of(server_process, &error);
    CloseHandle(server_process);
    if (server.empty()) {
        *who = process + ", whose user cannot be read (" + system_error_text(error) + ")";
        return false;
    }
    std::vector<unsigned char> own = token_user_of(GetCurrentProcess(), &error);
    if (own.empty()) {
        *who = process + ", whose user cannot be compared: this process's own cannot be read (" +
               system_error_text(error) + ")";
        return false;
    }
    *who = account_name(sid_of(server)) + ", " + process;
    if (EqualSid(sid_of(server), sid_of(own)) || IsWellKnownSid(sid_of(server), WinLocalSystemSid)) return true;
    *who += ", neither this user nor SYSTEM";
    return false;
}
