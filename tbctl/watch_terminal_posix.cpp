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
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool watch_stop_requested() { return stop_asked.load(); }
