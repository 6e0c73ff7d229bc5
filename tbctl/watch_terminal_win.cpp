/*
 * Makes a Windows console act on escape codes and later restores it, and turns Ctrl-C and
 * Ctrl-Break into a flag for the loop to poll. The former mode is kept in file-level state, so
 * each start needs its stop before the next start.
 */
#include "watch_terminal.h"

#include <windows.h>

#include <atomic>

#include "system_error_win.h"

namespace {

// Atomic because Windows runs the console handler on a thread of its own.
std::atomic<bool> stop_asked{false};
// The console's mode before watch_terminal_start, to put back.
DWORD saved_mode = 0;
bool mode_changed = false;

BOOL WINAPI on_console_event(DWORD event) {
    // FALSE passes other events, such as the console closing, on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    stop_asked.store(true);
    return TRUE;
}

}  // namespace

bool watch_terminal_is_screen() {
    DWORD mode = 0;
    // The call fails for a file or a pipe, so its success is the answer and the mode goes unused.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool watch_terminal_start(std::string* error) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!GetConsoleMode(out, &saved_mode)) {
        *error = "cannot read the console's mode: " + system_error_text(GetLastError());
        return false;
    }
    if (!SetConsoleMode(out, saved_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        *error = "the console does not take escape codes: " + system_error_text(GetLastError());
        return false;
    }
    mode_changed = true;
    return true;
}

void watch_terminal_stop() {
    // Without a successful start there is no saved mode to restore.
    if (mode_changed) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved_mode);
    mode_changed = false;
}

// A write to a pipe without a reader fails there with an error of its own.
void watch_catch_stop() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool watch_stop_requested() { return stop_asked.load(); }
