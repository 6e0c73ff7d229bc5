// Processes whose fate a test knows: for what asks whether a process runs,
// and for the tests that run a program and read what it says.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <cstdint>
#include <string>
#include <vector>

// The id of a child process that has ended and been waited for; -1 when
// none could be made. Where the system would hand an ended process's id to
// another, it is kept from doing so while this process lives.
int64_t ended_child_id();

// Runs `program` with `args` in a new process that inherits this one's
// environment and standard streams, and waits for it: its exit status, or
// -1 when it could not be started.
int run_child(const std::string& program, const std::vector<std::string>& args);

// Where a child runs and what it reads: in `folder` (this process's own
// when empty), with the file `input` as its standard input (an empty input
// when empty).
struct child_setup {
    std::string folder;
    std::string input;
};

// As run_child, with the child's standard output and standard error read
// into *out and *err (through files of their own, so that neither stream
// can hold the child up); its standard input is empty unless `setup` names
// a file. -1 when it could not be started.
int run_child_output(const std::string& program, const std::vector<std::string>& args, std::string* out,
                     std::string* err, const child_setup& setup = {});

// As run_child_output, but its standard output is a pipe that this process
// reads until `lines` lines have come (or the output ends) and then closes,
// as a reader that goes away would (`program | head -n 2`); the child runs
// on, and its next write finds no reader. *out holds what was read.
int run_child_reading_lines(const std::string& program, const std::vector<std::string>& args, size_t lines,
                            std::string* out, std::string* err);

// A child that runs while the test goes on: its standard input a pipe that
// only this process holds open, so that it sees its input end when the test
// finishes it, and its standard output and error files of their own.
struct background_child {
    intptr_t system_handle = 0;  // the process handle on Windows, the pid elsewhere
    intptr_t input = -1;         // this end of the pipe: a handle on Windows, a descriptor elsewhere
    std::string out_path;
    std::string err_path;
    bool started = false;
};
// Starts `program` with `args` so; false when it could not be.
bool background_start(const std::string& program, const std::vector<std::string>& args, background_child* child);
// Ends its input and waits for its end: its exit status (-1 when it was not
// started or ended by a signal), what it wrote in *out and *err. Does
// nothing more for a child already finished.
int background_finish(background_child* child, std::string* out, std::string* err);

// An ended child whose id the system gives to no other process until
// release_child: what a check that asks about that id needs, so that its
// answer is about this child whatever else runs meanwhile.
struct held_child {
    int64_t id = -1;
    intptr_t system_handle = 0;  // the process handle on Windows, the pid elsewhere
};
// As run_child, holding the ended child in *held (id -1 when it could not
// be started).
int run_child_holding(const std::string& program, const std::vector<std::string>& args, held_child* held);
void release_child(held_child* held);

#endif
