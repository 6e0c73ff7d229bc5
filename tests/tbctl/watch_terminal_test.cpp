// tbctl watch on a terminal of its own (terminal_session.h), against an
// agent the test scripts: a small pane, a pane that changes size, Ctrl-C
// while an answer is pending, and another agent process taking over.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "os_process.h"
#include "scripted_agent.h"
#include "terminal_session.h"

namespace {

using namespace std::chrono_literals;

// Generous: these bound a wait on a loaded machine, never a speed.
constexpr auto DRAWN_WITHIN = 120s;

std::vector<std::string> watch_line(const std::filesystem::path& bin, std::vector<std::string> more) {
    std::vector<std::string> line{"--root", bin.string(), "--timeout", "60000", "watch"};
    line.insert(line.end(), more.begin(), more.end());
    return line;
}

std::filesystem::path answering_agent() {
    const std::filesystem::path bin = scripted_agent_start([](int index) {
        return std::vector<std::string>{scripted_bucket(0, 200, 100 + index % 50, 100),
                                        scripted_bucket(1, 131027, 0, 25600)};
    });
    EXPECT_FALSE(bin.empty());
    EXPECT_TRUE(scripted_agent_register(own_process_id()));
    return bin;
}

// Every frame ends what it draws with "erase below" before its last line.
size_t frames_in(const std::string& seen) {
    size_t count = 0;
    for (size_t at = seen.find("\x1b[J"); at != std::string::npos; at = seen.find("\x1b[J", at + 1)) ++count;
    return count;
}

// The frames drawn, each from its move to the top left to the next, escape
// codes taken off; the last, which Ctrl-C and the watch's end follow, only
// `with_last`.
std::vector<std::vector<std::string>> frames_of(const std::string& seen, bool with_last = false) {
    std::vector<std::vector<std::string>> frames;
    size_t at = seen.find("\x1b[H");
    while (at != std::string::npos) {
        const size_t next = seen.find("\x1b[H", at + 3);
        const std::string drawn = seen.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3);
        const std::string plain = std::regex_replace(drawn, std::regex("\x1b\\[[?0-9;]*[A-Za-z]"), "");
        std::vector<std::string> lines;
        size_t start = 0;
        for (;;) {
            const size_t end = plain.find('\n', start);
            std::string line = plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        if ((with_last || next != std::string::npos) && drawn.find("\x1b[J") != std::string::npos) {
            frames.push_back(lines);
        }
        at = next;
    }
    return frames;
}

// At 40 by 10 no frame wraps a line or scrolls the terminal: each fits, the
// title on top, and the columns that matter most are there.
TEST(watch_on_a_terminal, a_small_pane_holds_every_frame_whole) {
    const std::filesystem::path bin = answering_agent();
    terminal_session session;
    ASSERT_TRUE(terminal_start(&session, TBCTL_PROGRAM, watch_line(bin, {"--interval", "100"}), 10, 40));
    EXPECT_TRUE(terminal_read_until(&session, [](const std::string& seen) { return frames_in(seen) >= 4; },
                                    DRAWN_WITHIN));
    terminal_type(&session, "\x03");
    EXPECT_EQ(terminal_wait(&session, DRAWN_WITHIN), 0);
    const std::vector<std::vector<std::string>> frames = frames_of(session.seen);
    ASSERT_GE(frames.size(), 3U);
    for (const std::vector<std::string>& frame : frames) {
        EXPECT_LE(frame.size(), 10U);
        EXPECT_EQ(frame[0].rfind("tbctl watch: ", 0), 0U) << frame[0];
        for (const std::string& line : frame) EXPECT_LE(line.size(), 40U) << line;
        ASSERT_GE(frame.size(), 5U);
        EXPECT_EQ(frame[2], "bucket tokens short 1s short 60s");
        EXPECT_NE(frame[4].find("100%"), std::string::npos) << "bucket 1, always empty: " << frame[4];
        EXPECT_NE(frame[4].find(" short"), std::string::npos) << frame[4];
    }
}

// A new size is drawn at once: no sample is due for a minute.
TEST(watch_on_a_terminal, a_pane_given_a_new_size_is_drawn_again_at_once) {
    const std::filesystem::path bin = answering_agent();
    terminal_session session;
    ASSERT_TRUE(terminal_start(&session, TBCTL_PROGRAM, watch_line(bin, {"--interval", "60000"}), 10, 40));
    ASSERT_TRUE(terminal_read_until(&session, [](const std::string& seen) { return frames_in(seen) >= 1; },
                                    DRAWN_WITHIN));
    const int prints_before = scripted_agent_prints();
    terminal_resize(&session, 30, 120);
    EXPECT_TRUE(terminal_read_until(&session, [](const std::string& seen) { return frames_in(seen) >= 2; },
                                    DRAWN_WITHIN));
    EXPECT_EQ(scripted_agent_prints(), prints_before) << "the new size was drawn from the sample already taken";
    terminal_type(&session, "\x03");
    EXPECT_EQ(terminal_wait(&session, DRAWN_WITHIN), 0);
    const std::vector<std::vector<std::string>> frames = frames_of(session.seen, true);
    ASSERT_GE(frames.size(), 2U);
    EXPECT_EQ(frames[0][2], "bucket tokens short 1s short 60s");
    EXPECT_EQ(frames[1][2], "bucket  tokens  min 1s  max 1s  take  short 1s  short 60s  capacity  refill/s");
    EXPECT_NE(session.seen.find("\x1b[2J", session.seen.find("\x1b[J") + 1), std::string::npos)
        << "the new size is drawn on a cleared screen";
}

// Against an endpoint that takes the request and never answers, Ctrl-C ends
// the watch at once, not once the answer's time (here ten minutes) is out.
TEST(watch_on_a_terminal, ctrl_c_ends_it_while_an_answer_is_pending) {
    const std::filesystem::path bin = scripted_agent_start([](int) { return std::nullopt; });
    ASSERT_FALSE(bin.empty());
    terminal_session session;
    ASSERT_TRUE(terminal_start(&session, TBCTL_PROGRAM,
                               {"--root", bin.string(), "--timeout", "600000", "watch"}, 24, 80));
    const auto deadline = std::chrono::steady_clock::now() + DRAWN_WITHIN;
    while (scripted_agent_prints() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(scripted_agent_prints(), 1) << "the watch never asked";
    terminal_type(&session, "\x03");
    EXPECT_EQ(terminal_wait(&session, 60s), 0) << session.seen;
    EXPECT_NE(session.seen.find("\x1b[?25h"), std::string::npos) << "the cursor is shown again";
}

// A process that stays up until the test ends, for a registry record of
// another agent process than the test's own.
struct sleeping_child {
    pid_t pid = fork();
    sleeping_child() {
        if (pid == 0) {
            alarm(240);
            pause();
            _exit(0);
        }
    }
    ~sleeping_child() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The minute's figures of the agent before are not the new one's: the
// screen says that another process answers, and counts afresh.
TEST(watch_on_a_terminal, another_agent_process_begins_the_figures_afresh) {
    sleeping_child other;
    ASSERT_GT(other.pid, 0);
    // Empty while the first process answers, full once the other does.
    const std::filesystem::path bin = scripted_agent_start([](int index) {
        return std::vector<std::string>{scripted_bucket(0, 200, index < 5 ? 0 : 200, 100),
                                        scripted_bucket(1, 200, index < 5 ? 0 : 200, 100)};
    });
    ASSERT_FALSE(bin.empty());
    ASSERT_TRUE(scripted_agent_register(own_process_id()));
    terminal_session session;
    ASSERT_TRUE(terminal_start(&session, TBCTL_PROGRAM, watch_line(bin, {"--interval", "50"}), 24, 100));
    ASSERT_TRUE(terminal_read_until(&session, [](const std::string&) { return scripted_agent_prints() >= 5; },
                                    DRAWN_WITHIN));
    ASSERT_TRUE(scripted_agent_register(other.pid));
    const std::string said = "pid " + std::to_string(other.pid) + " answers now, not pid " +
                             std::to_string(own_process_id()) + ": the figures began afresh at ";
    EXPECT_TRUE(terminal_read_until(
        &session, [&](const std::string& seen) { return seen.find(said) != std::string::npos && frames_in(seen) > 12; },
        DRAWN_WITHIN));
    terminal_type(&session, "\x03");
    EXPECT_EQ(terminal_wait(&session, DRAWN_WITHIN), 0);
    const std::vector<std::vector<std::string>> frames = frames_of(session.seen);
    ASSERT_FALSE(frames.empty());
    const std::vector<std::string>& last = frames.back();
    ASSERT_GE(last.size(), 6U);
    EXPECT_EQ(last[5].rfind(said, 0), 0U) << last[5];
    // Nothing of the empty minute before: neither bucket was short since.
    EXPECT_NE(last[3].find("0%         0%"), std::string::npos) << last[3];
}

}  // namespace
