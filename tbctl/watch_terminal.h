// The little that tbctl watch needs of the system around it: whether its
// output is a terminal, escape codes on it, and Ctrl-C as a request to stop.
#ifndef TBCTL_WATCH_TERMINAL_H
#define TBCTL_WATCH_TERMINAL_H

#include <string>

// Whether standard output is a terminal (a console on Windows).
bool watch_terminal_is_screen();

// Makes standard output, a terminal, act on ANSI escape codes (a console's
// virtual terminal processing on Windows); false, with why, when it cannot.
bool watch_terminal_start(std::string* error);
// Puts back what watch_terminal_start changed.
void watch_terminal_stop();

// From now on Ctrl-C (and a request to terminate) asks for a stop instead of
// ending the process, and a write to a pipe whose reader has gone fails
// instead of ending it.
void watch_catch_stop();
bool watch_stop_requested();

#endif
