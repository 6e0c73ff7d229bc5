#include <windows.h>

#include "process_alive.h"

process_state process_state_of(int64_t pid) {
    // 0 is the idle process's id, never one that registers a module.
    if (pid <= 0 || pid > static_cast<int64_t>(MAXDWORD)) return process_state::unknown;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                 static_cast<DWORD>(pid));
    if (!process) {
        const DWORD code = GetLastError();
        if (code == ERROR_INVALID_PARAMETER) return process_state::ended;
        // A process of another user or a protected one: it exists.
        if (code == ERROR_ACCESS_DENIED) return process_state::running;
        return process_state::unknown;
    }
    DWORD exit_code = 0;
    process_state state = process_state::unknown;
    if (GetExitCodeProcess(process, &exit_code)) {
        // STILL_ACTIVE is also an exit status a process may choose: the
        // process object's own signal settles it.
        if (exit_code != STILL_ACTIVE) state = process_state::ended;
        else state = WaitForSingleObject(process, 0) == WAIT_OBJECT_0 ? process_state::ended
                                                                        : process_state::running;
    }
    CloseHandle(process);
    return state;
}

int64_t own_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }
