// Processes whose fate a test knows, for what asks whether a process runs,
// and programs a test runs as a person would, reading what they print.
#ifndef TEST_SUPPORT_CHILD_PROCESS_H
#define TEST_SUPPORT_CHILD_PROCESS_H

#include <chrono>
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

// A program that runs while the test goes on, as a person runs it beside
// another: its standard input a pipe from this process, which
// close_input() ends (as a pipe does when its writer is done); its standard
// output and error kept in files of their own, so that neither can hold it
// up, and read once it has ended, "\r\n" as "\n" (a Windows program's line
// end). It inherits this process's environment. One still running when the
// object goes is ended by force.
class running_child {
public:
    running_child(const std::string& program, const std::vector<std::string>& args);
    ~running_child();
    running_child(const running_child&) = delete;
    running_child& operator=(const running_child&) = delete;

    // False when the program could not be started.
    bool started() const { return id_ >= 0; }
    void close_input();
    // Waits for the end, for `bound` at the most, after which the program is
    // ended by force: its exit status; -1 when it was not started or had to
    // be ended. Once it returns, out() and err() hold what it wrote.
    int wait(std::chrono::milliseconds bound);
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void end_by_force();
    void collect_output();

    int64_t id_ = -1;
    intptr_t process_ = 0;  // the process handle on Windows, the pid elsewhere
    intptr_t input_ = -1;   // the writing end of its standard input, -1 once closed
    bool ended_ = false;
    int status_ = -1;
    std::string out_path_;
    std::string err_path_;
    std::string out_;
    std::string err_;
};

// Far more than any program of this project needs to start and end on a
// loaded machine or under Wine: a wait that runs out means it hung.
inline constexpr std::chrono::seconds CHILD_END_BOUND{100};

// What a program that ran to its end left: its exit status (-1 when it
// could not be started or had to be ended) and its output, read as
// running_child reads it.
struct child_output {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, its standard input empty, and waits for it
// for `bound` at the most (running_child).
child_output run_program(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds bound = CHILD_END_BOUND);

// `text` with "\r\n" as "\n": Windows programs end their lines so.
std::string with_unix_line_ends(const std::string& text);

#endif
