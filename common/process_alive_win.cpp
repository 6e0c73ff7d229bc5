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

bool process_start_time(int64_t pid, int64_t* started) {
    if (pid <= 0 || pid > static_cast<int64_t>(MAXDWORD)) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    const bool told = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
    CloseHandle(process);
    if (!told) return false;
    *started = static_cast<int64_t>((static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
    return *started >= 0;
}

int64_t own_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }
