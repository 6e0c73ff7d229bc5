#include "watch_terminal.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> stop_asked{false};

void on_stop(int) { stop_asked.store(true); }

}  // namespace

bool watch_terminal_is_screen() { return isatty(STDOUT_FILENO) == 1; }

// A terminal takes the codes as it is.
bool watch_terminal_start(std::string*) { return true; }

void watch_terminal_stop() {}

void watch_catch_stop() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    // The wait between samples looks at the flag often enough; a write to
    // the terminal cut short by the signal would end the watch as if its
    // reader had gone.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool watch_stop_requested() { return stop_asked.load(); }
