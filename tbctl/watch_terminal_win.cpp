#include "watch_terminal.h"

#include <windows.h>

#include <atomic>

#include "os_win.h"

namespace {

std::atomic<bool> stop_asked{false};
// The console's mode before watch_terminal_start, to put back.
DWORD saved_mode = 0;
bool mode_changed = false;
// The size last told, to see it change: a console sends no signal of it to
// a program that reads no console input.
watch_screen_size last_size;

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
    last_size = watch_terminal_size();
    return true;
}

void watch_terminal_stop() {
    // Without a successful start there is no saved mode to restore.
    if (mode_changed) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), saved_mode);
    mode_changed = false;
}

watch_screen_size watch_terminal_size() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return {};
    return {info.srWindow.Bottom - info.srWindow.Top + 1, info.srWindow.Right - info.srWindow.Left + 1};
}

bool watch_terminal_resized() {
    const watch_screen_size now = watch_terminal_size();
    const bool changed = now.rows != last_size.rows || now.columns != last_size.columns;
    last_size = now;
    return changed;
}

// A write to a pipe without a reader fails there with an error of its own.
void watch_catch_stop() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool watch_stop_requested() { return stop_asked.load(); }
