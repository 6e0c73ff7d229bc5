// The server's user on Windows: the pipe tells the server's process id, and
// that process's token its user, compared with the user of this process's
// own token. SYSTEM is trusted as root is on POSIX; another administrator
// is not: being in that group does not make a process able to act as this
// user, and an agent that runs as a user of its own is talked to as it.
#include <windows.h>

#include <vector>

#include "os_win.h"
#include "wire_server_identity.h"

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
    std::vector<unsigned char> server = account_token_user(server_process, &error);
    CloseHandle(server_process);
    if (server.empty()) {
        *who = process + ", whose user cannot be read (" + system_error_text(error) + ")";
        return false;
    }
    std::vector<unsigned char> own = account_token_user(GetCurrentProcess(), &error);
    if (own.empty()) {
        *who = process + ", whose user cannot be compared: this process's own cannot be read (" +
               system_error_text(error) + ")";
        return false;
    }
    *who = account_name(account_user_sid(server)) + ", " + process;
    if (EqualSid(account_user_sid(server), account_user_sid(own)) || IsWellKnownSid(account_user_sid(server), WinLocalSystemSid)) return true;
    *who += ", neither this user nor SYSTEM";
    return false;
}
