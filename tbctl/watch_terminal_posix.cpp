#include "watch_terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stop_asked{false};
std::atomic<bool> size_changed{false};

void on_stop(int) { stop_asked.store(true); }
void on_resize(int) { size_changed.store(true); }

void catch_signal(int number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // The wait between samples looks at the flags often enough; a write to
    // the terminal cut short by a signal would end the watch as if its
    // reader had gone.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
}

}  // namespace

bool watch_terminal_is_screen() { return isatty(STDOUT_FILENO) == 1; }

// A terminal takes the codes as it is; it tells of a new size by SIGWINCH.
bool watch_terminal_start(std::string*) {
    catch_signal(SIGWINCH, on_resize);
    return true;
}

void watch_terminal_stop() {}

watch_screen_size watch_terminal_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return {};
    return {size.ws_row, size.ws_col};
}

bool watch_terminal_resized() { return size_changed.exchange(false); }

void watch_catch_stop() {
    catch_signal(SIGINT, on_stop);
    catch_signal(SIGTERM, on_stop);
    std::signal(SIGPIPE, SIG_IGN);
}

bool watch_stop_requested() { return stop_asked.load(); }
