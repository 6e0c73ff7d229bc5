// This process and others on Windows: the wide calls for text that may hold
// any character, and process handles opened for queries alone.
#include <windows.h>

#include <vector>

#include "os_process.h"
#include "os_win.h"

std::string environment_setting(const char* name) {
    // The process block through the wide call, so that a path in a setting
    // keeps characters outside the ANSI code page.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetEnvironmentVariableW(wide_from_utf8(name).c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    return utf8_from_wide(buffer.data(), length);
}

std::string program_folder() {
    // Long paths (up to 32767 characters) and any characters: the wide call,
    // its answer turned into UTF-8.
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    const std::string path = utf8_from_wide(buffer.data(), length);
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

int64_t own_process_id() { return static_cast<int64_t>(GetCurrentProcessId()); }

uint64_t this_thread_id() { return GetCurrentThreadId(); }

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
