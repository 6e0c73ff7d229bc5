// The little that tbctl watch needs of the system around it: whether its
// output is a terminal, its size and when that changes, escape codes on
// it, and Ctrl-C as a request to stop.
#ifndef TBCTL_WATCH_TERMINAL_H
#define TBCTL_WATCH_TERMINAL_H

#include <string>

#include "watch_view.h"

// Whether standard output is a terminal (a console on Windows).
bool watch_terminal_is_screen();

// Makes standard output, a terminal, act on ANSI escape codes (a console's
// virtual terminal processing on Windows); false, with why, when it cannot.
bool watch_terminal_start(std::string* error);
// Puts back what watch_terminal_start changed.
void watch_terminal_stop();

// The terminal's rows and columns now (its window on Windows); 0 for what
// cannot be told.
watch_screen_size watch_terminal_size();
// True once the size has changed since the last call: SIGWINCH on POSIX,
// the console window's size looked at on Windows.
bool watch_terminal_resized();

// From now on Ctrl-C (and a request to terminate) asks for a stop instead of
// ending the process, and a write to a pipe whose reader has gone fails
// instead of ending it.
void watch_catch_stop();
bool watch_stop_requested();

#endif
