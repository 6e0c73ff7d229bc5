// Whether a process of another user runs, asked by a process that may not
// signal it: the question a tool run as one user asks of an agent run as
// another. A child of root's becomes nobody and asks about its parent.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

#include "os_process.h"

namespace {

constexpr uid_t NOBODY = 65534;

// What the child found, as its exit status.
enum verdict : int { RUNS = 0, NOT_NOBODY = 10, MAY_SIGNAL = 11, SAID_NOT_RUNNING = 12, SAID_NOT_SINCE = 13 };

TEST(process_alive_of_another_user, runs_though_this_user_may_not_signal_it) {
    if (geteuid() != 0) GTEST_SKIP() << "a child of another user needs root";
    const pid_t parent = getpid();
    int64_t started = 0;
    ASSERT_TRUE(process_start_time(parent, &started));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(NOT_NOBODY);
        // The case this is about: signal 0 answers EPERM, not success.
        if (kill(parent, 0) == 0 || errno != EPERM) _exit(MAY_SIGNAL);
        if (process_state_of(parent) != process_state::running) _exit(SAID_NOT_RUNNING);
        if (process_state_since(parent, started) != process_state::running) _exit(SAID_NOT_SINCE);
        _exit(RUNS);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), RUNS);
}

}  // namespace
