// The dev host's watchdog over a registry file whose times and processes the
// test sets: one warning when a module turns silent, none while it stays
// silent, word when it beats again, and a new warning when it falls silent
// once more; the same for a module whose process ended, one whose process
// cannot be asked about and one stamped in the future.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "agent_liveness_judgement.h"
#include "liveness_test_support.h"
#include "liveness_watch.h"

namespace {

// A fixed time in milliseconds that stamps and report times are counted from, so that no case has
// to wait for real time to pass.
constexpr int64_t NOW = 1766440000000;
// The processes of the records: this one has ended, 0 cannot be asked
// about, any other runs.
constexpr int64_t ENDED_PID = 31227;

process_state fake_processes(int64_t pid, int64_t) {
    if (pid == ENDED_PID) return process_state::ended;
    return pid == 0 ? process_state::unknown : process_state::running;
}

class liveness_watch : public ::testing::Test {
protected:
    // Only the path is set here; the registry file does not exist until a case writes it, which
    // the last case relies on.
    void SetUp() override { path_ = registry_path(use_fresh_agent_root()).string(); }

    // Each call lists all the records the next report should see, unchanged ones included. A
    // failed ASSERT leaves only this helper, not the case that called it.
    void write(const std::vector<liveness_record>& records) const {
        std::string error;
        ASSERT_TRUE(liveness_write(path_, records, &error)) << error;
    }

    // Returns what one round of the watch prints. What was already warned of is remembered between
    // rounds and not passed in, so the reports of a case depend on their order.
    std::string report(int64_t now_ms, int64_t scale = 1) const {
        ::testing::internal::CaptureStdout();
        liveness_watch_report("> ", path_, now_ms, scale, fake_processes);
        // Pushes out what the C library still buffers before the capture is read.
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string path_;
};

TEST_F(liveness_watch, warns_once_per_silence_and_says_when_a_module_beats_again) {
    write({{"token_bucket", 180, NOW, 1}, {"quiet", 10, NOW, 2}});
    // An age of exactly 10000 ms is still within a budget of 10 s: only going over it makes a
    // module silent.
    EXPECT_EQ(report(NOW + 10000),
              "> liveness: token_bucket alive, last beat 10 s ago (budget 180 s)\n"
              "> liveness: quiet alive, last beat 10 s ago (budget 10 s)\n");
    // One millisecond more tips it. Both modules are 10001 ms old, but the alive one shows 10 s,
    // rounded down, and the silent one 11 s, rounded up, so that a silent module is not shown at
    // an age equal to its budget.
    EXPECT_EQ(report(NOW + 10001),
              "> liveness: token_bucket alive, last beat 10 s ago (budget 180 s)\n"
              "> liveness: quiet silent, last beat 11 s ago (budget 10 s)\n"
              "> watchdog: quiet silent for 11 s (budget 10 s)\n");
    // Still silent: the state line is repeated, the warning is not.
    EXPECT_EQ(report(NOW + 60000),
              "> liveness: token_bucket alive, last beat 60 s ago (budget 180 s)\n"
              "> liveness: quiet silent, last beat 60 s ago (budget 10 s)\n");

    write({{"token_bucket", 180, NOW + 60000, 1}, {"quiet", 10, NOW + 60000, 2}});
    // Only quiet is said to beat again, since token_bucket was never warned of.
    EXPECT_EQ(report(NOW + 61000),
              "> liveness: token_bucket alive, last beat 1 s ago (budget 180 s)\n"
              "> liveness: quiet alive, last beat 1 s ago (budget 10 s)\n"
              "> watchdog: quiet beats again\n");
    // The beat in between ended the first silence, so 15 s without another one brings a new
    // warning.
    EXPECT_EQ(report(NOW + 75000),
              "> liveness: token_bucket alive, last beat 15 s ago (budget 180 s)\n"
              "> liveness: quiet silent, last beat 15 s ago (budget 10 s)\n"
              "> watchdog: quiet silent for 15 s (budget 10 s)\n");
}

TEST_F(liveness_watch, on_the_scaled_clock_shows_and_judges_scaled_seconds) {
    write({{"token_bucket", 180, NOW, 1}});
    // The age is scaled before it is judged: 1500 ms times 100 is 150 s, within the budget of 180
    // s.
    EXPECT_EQ(report(NOW + 1500, 100),
              "> liveness: token_bucket alive, last beat 150 s ago (budget 180 s)\n");
    // 1801 ms times 100 is 180100 ms, just over the budget, and is shown rounded up as 181 s.
    EXPECT_EQ(report(NOW + 1801, 100),
              "> liveness: token_bucket silent, last beat 181 s ago (budget 180 s)\n"
              "> watchdog: token_bucket silent for 181 s (budget 180 s)\n");
}

TEST_F(liveness_watch, warns_once_of_a_module_whose_process_ended_however_fresh_its_beat) {
    write({{"token_bucket", 180, NOW, ENDED_PID}, {"scanner", 10, NOW, 2}});
    // At 26 s token_bucket is well within its 180 s, yet it is gone: an ended process outweighs a
    // fresh beat. Scanner's process runs, so its age decides.
    EXPECT_EQ(report(NOW + 26000),
              "> liveness: token_bucket gone, last beat 26 s ago (budget 180 s, pid 31227 ended)\n"
              "> watchdog: token_bucket gone: its process 31227 has ended\n"
              "> liveness: scanner silent, last beat 26 s ago (budget 10 s)\n"
              "> watchdog: scanner silent for 26 s (budget 10 s)\n");
    EXPECT_EQ(report(NOW + 27000),
              "> liveness: token_bucket gone, last beat 27 s ago (budget 180 s, pid 31227 ended)\n"
              "> liveness: scanner silent, last beat 27 s ago (budget 10 s)\n");

    // The silent module's process ends too: that is news.
    write({{"token_bucket", 180, NOW, ENDED_PID}, {"scanner", 10, NOW, ENDED_PID}});
    // Scanner was already warned of as silent, but the change to gone is warned of separately.
    // Token_bucket has not changed and gets no second warning.
    EXPECT_EQ(report(NOW + 28000),
              "> liveness: token_bucket gone, last beat 28 s ago (budget 180 s, pid 31227 ended)\n"
              "> liveness: scanner gone, last beat 28 s ago (budget 10 s, pid 31227 ended)\n"
              "> watchdog: scanner gone: its process 31227 has ended\n");

    // A new process registers the module again.
    write({{"token_bucket", 180, NOW + 29000, 3}, {"scanner", 10, NOW, ENDED_PID}});
    // Process 3 runs and its stamp is 1000 ms old, which is enough for a return from gone; scanner
    // stays gone without a new warning.
    EXPECT_EQ(report(NOW + 30000),
              "> liveness: token_bucket alive, last beat 1 s ago (budget 180 s)\n"
              "> watchdog: token_bucket beats again\n"
              "> liveness: scanner gone, last beat 30 s ago (budget 10 s, pid 31227 ended)\n");
}

TEST_F(liveness_watch, warns_once_of_a_record_stamped_in_the_future_and_of_a_process_it_cannot_ask_about) {
    write({{"token_bucket", 180, NOW + 3600000, 1}, {"uploader", 180, NOW, 0}});
    // The stamp is 3600000 ms ahead, so 3600 s. Uploader's beat is 0 s old, but a process that
    // cannot be asked about keeps it from counting as alive.
    EXPECT_EQ(report(NOW),
              "> liveness: token_bucket bad record, last beat stamped 3600 s in the future (budget 180 s)\n"
              "> watchdog: token_bucket has a bad record: its last beat is stamped 3600 s in the future\n"
              "> liveness: uploader unknown, last beat 0 s ago (budget 180 s, cannot tell whether pid 0 runs)\n"
              "> watchdog: uploader: cannot tell whether its process 0 runs\n");
    // The scale applies to an age but not to a stamp ahead of now: uploader's 1000 ms become 100
    // s, while token_bucket's 3599000 ms stay 3599 s. Neither warning is repeated.
    EXPECT_EQ(report(NOW + 1000, 100),
              "> liveness: token_bucket bad record, last beat stamped 3599 s in the future (budget 180 s)\n"
              "> liveness: uploader unknown, last beat 100 s ago (budget 180 s, cannot tell whether pid 0 runs)\n");

    // Within the clock's allowance ahead, a beat of now.
    write({{"token_bucket", 180, NOW + 1000 + LIVENESS_CLOCK_STEP_ALLOWANCE_MS, 1}, {"uploader", 180, NOW, 0}});
    // The stamp is ahead by exactly the allowance, which still counts as alive, with the age shown
    // as 0 s and not as a negative number. Leaving the bad record state is reported as beating
    // again.
    EXPECT_EQ(report(NOW + 1000),
              "> liveness: token_bucket alive, last beat 0 s ago (budget 180 s)\n"
              "> watchdog: token_bucket beats again\n"
              "> liveness: uploader unknown, last beat 1 s ago (budget 180 s, cannot tell whether pid 0 runs)\n");
}

TEST_F(liveness_watch, says_when_there_is_nothing_to_watch_or_the_file_does_not_read) {
    // No file has been written yet: a missing registry reads like an empty one and is not an
    // error.
    EXPECT_EQ(report(NOW), "> liveness: no module registered in " + path_ + "\n");
    write({});
    EXPECT_EQ(report(NOW), "> liveness: no module registered in " + path_ + "\n");
    // Written by hand to get a malformed line: a name and a timeout with no time or process after
    // them.
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("token_bucket 180\n", file);
    std::fclose(file);
    // The reader's message takes the place of the module lines, and no watchdog line follows.
    EXPECT_EQ(report(NOW), "> liveness: " + path_ + ": line 1 is not a record\n");
}

}  // namespace
