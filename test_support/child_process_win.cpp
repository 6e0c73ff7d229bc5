#include <windows.h>

#include "child_process.h"

namespace {

// Far more than a command shell needs to start and end on a loaded machine.
constexpr DWORD CHILD_END_BOUND_MS = 60000;

}  // namespace

int64_t ended_child_id() {
    char command[] = "cmd.exe /c exit 0";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &child)) {
        return -1;
    }
    CloseHandle(child.hThread);
    if (WaitForSingleObject(child.hProcess, CHILD_END_BOUND_MS) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        CloseHandle(child.hProcess);
        return -1;
    }
    // The handle stays open: while one is, the system gives the id to no
    // other process, and asking about it tells of this ended one.
    return static_cast<int64_t>(child.dwProcessId);
}
