// tbctl watch's loop driven sample by sample: a fake agent that answers,
// goes and comes back, a clock that moves only when the loop waits or an
// answer is slow, and an output that can go away.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "watch_loop.h"

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

// Nothing is opened at this address, since the agent is faked; the tests look for it in the
// messages to see that the endpoint is named.
const std::string ADDRESS = "/agent/var/run/ipc.sock";
constexpr int INTERVAL_MS = 250;

// The header's length is taken from the text itself, so it stays right for a count of any width.
// Type 1 with 5 tokens makes 2 + 13 + 9 + 20 = 44 bytes, hence "OUTPUT token_bucket 44".
std::string bucket_text(int type, int tokens) {
    const std::string text = std::to_string(type) + "\nmax_token: 5\ntoken: " + std::to_string(tokens) +
                             "\ntoken_per_second: 3\n";
    return "OUTPUT token_bucket " + std::to_string(text.size()) + "\n" + text;
}

// Feeds the recorded bytes through the same reply_reader type that parses real replies, so the
// loop gets an answer in its parsed form. A recording that is cut short or malformed fails the
// expectation here, with the reader's own problem in the message.
watch_exchange answered(const std::string& recorded) {
    watch_exchange exchange;
    exchange.outcome = control_outcome::answered;
    reply_reader reader;
    EXPECT_EQ(reply_reader_feed(&reader, recorded), reply_status::complete) << reader.problem;
    exchange.answer = reader.answer;
    return exchange;
}

// The closing line's 9 is the length of "recv_succ"; change the two together or the reader will
// not report the reply complete.
watch_exchange status_of_bucket_1(int tokens) { return answered(bucket_text(1, tokens) + "REPLY 0 9\nrecv_succ"); }

// An exchange that brought no reply: its answer keeps the default value, and the detail may be
// empty.
watch_exchange failed(control_outcome outcome, const std::string& detail) {
    watch_exchange exchange;
    exchange.outcome = outcome;
    exchange.detail = detail;
    return exchange;
}

// One step of the fake agent: what it answers and how long it takes.
struct step {
    watch_exchange exchange;
    // Added to the fake clock while the question is being asked, so the loop sees it as time its
    // own request took.
    int latency_ms = 0;
};

// The state that the callbacks of fake_io share: the script, the clock and a record of what the
// loop did. They hold a pointer to it, so it must outlive the watch_io made from it.
struct fake_world {
    std::vector<step> steps;
    // Both the index of the next step and the number of questions asked so far.
    size_t asked = 0;
    // Starts at the clock's epoch, which lets ms_now read directly as milliseconds since the start
    // of the test.
    watch_clock::time_point now{};
    std::vector<int64_t> waits_ms;  // where each wait ended, from the start
    std::vector<std::string> written;
    // The default is out of reach, so a test that leaves it alone gets no stop; the same holds for
    // the write limit below.
    size_t stop_after_asks = SIZE_MAX;
    size_t writes_before_reader_goes = SIZE_MAX;

    int64_t ms_now() const { return std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count(); }
};

// Wires the loop to the fake world. No callback sleeps or touches a socket, so a run of many
// seconds on the fake clock takes no real waiting.
watch_io fake_io(fake_world* world, bool screen = false) {
    watch_io io;
    io.screen = screen;
    io.ask = [world] {
        // A loop that asks more often than the script allows makes at() throw, which fails the
        // test instead of reading past the end.
        const step& s = world->steps.at(world->asked++);
        // The clock moves before the answer is returned, so what the loop reads next from
        // steady_now already includes the latency.
        world->now += milliseconds(s.latency_ms);
        return s.exchange;
    };
    // Ignores its argument and reports the same live module each time, so the agent's coming and
    // going is the one thing that changes between samples.
    io.read_liveness = [](int64_t) {
        liveness_outcome outcome;
        outcome.path = "/agent/var/run/liveness";
        outcome.readable = true;
        outcome.modules.push_back(module_liveness{"token_bucket", 180'000, 1000, 4242, liveness_state::alive});
        return outcome;
    };
    io.steady_now = [world] { return world->now; };
    // Derived from the steady fake clock, so the two times advance together and cannot drift apart
    // within a test.
    io.wall_ms = [world] { return 1'798'178'462'000 + world->ms_now(); };
    io.wait_until = [world](watch_clock::time_point until) {
        // Moves the clock forward or not at all: waiting for a moment already past returns at
        // once. The wait is recorded either way.
        if (until > world->now) world->now = until;
        world->waits_ms.push_back(world->ms_now());
    };
    io.stop_requested = [world] { return world->asked >= world->stop_after_asks; };
    io.write = [world](const std::string& text) {
        // Text refused here is not recorded, so written holds what the reader really got. With a
        // limit of 2, the third write is the first to fail.
        if (world->written.size() >= world->writes_before_reader_goes) return false;
        world->written.push_back(text);
        return true;
    };
    return io;
}

// A samples value of 0 sets no limit; tests that pass it rely on a stop, a failed write or an
// untrusted server to end the run.
watch_settings settings_of(int64_t samples) {
    watch_settings settings;
    settings.context.address = ADDRESS;
    settings.context.timeout_ms = 3000;
    settings.interval_ms = INTERVAL_MS;
    settings.samples = samples;
    return settings;
}

// Parses with exceptions off: a malformed line fails the expectation and yields a discarded value
// instead of throwing out of the test.
json line_json(const std::string& line) {
    EXPECT_TRUE(json::accept(line)) << line;
    return json::parse(line, nullptr, false);
}

TEST(watch_loop, shows_a_gone_agent_and_resumes_when_it_answers_again) {
    fake_world world;
    // With no latency and a 250 ms interval the five samples fall at 0, 250, 500, 750 and 1000 ms.
    world.steps = {{status_of_bucket_1(5)},
                   {failed(control_outcome::no_agent, "")},
                   {failed(control_outcome::closed, "the connection was reset")},
                   {failed(control_outcome::timed_out, "")},
                   {status_of_bucket_1(0)}};
    const command_output output = watch_run(settings_of(5), fake_io(&world));
    EXPECT_EQ(output.status, EXIT_REPLY_OK);
    EXPECT_EQ(output.err, "");
    ASSERT_EQ(world.written.size(), 5U);

    const json first = line_json(world.written[0]);
    EXPECT_EQ(first["agent"], "answering");
    EXPECT_EQ(first["buckets"][0]["tokens"], 5);

    // Each way of going is said, naming the endpoint, as the other commands say it.
    const watch_settings settings = settings_of(5);
    for (size_t i = 1; i <= 3; ++i) {
        const json gone = line_json(world.written[i]);
        EXPECT_EQ(gone["agent"], "gone");
        const watch_exchange& exchange = world.steps[i].exchange;
        const std::string said = report_failure(settings.context, exchange.outcome, exchange.detail).err;
        // The JSON problem is the usual error message without its "tbctl: " prefix and final
        // newline; adding both back must give the same text.
        EXPECT_EQ("tbctl: " + gone["problem"].get<std::string>() + "\n", said);
        EXPECT_NE(said.find(ADDRESS), std::string::npos) << said;
        // The bucket last seen stays, without a count now.
        ASSERT_EQ(gone["buckets"].size(), 1U);
        // The field must be absent, not 0, since 0 would read as an empty bucket.
        EXPECT_FALSE(gone["buckets"][0].contains("tokens"));
        EXPECT_EQ(gone["buckets"][0]["capacity"], 5);
    }
    // A second after the first answer, it is out of the short span; the
    // minute holds the two answers alone, not the samples without one.
    const json back = line_json(world.written[4]);
    EXPECT_EQ(back["agent"], "answering");
    EXPECT_FALSE(back.contains("problem"));
    const json& b = back["buckets"][0];
    EXPECT_EQ(b["tokens"], 0);
    EXPECT_EQ(b["tokens_min_1s"], 0);
    EXPECT_EQ(b["tokens_max_1s"], 0);
    // The last second holds the one answer at 1000 ms, which is zero: 1 of 1. The minute holds 5
    // and 0: 1 of 2.
    EXPECT_DOUBLE_EQ(b["zero_share_1s"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(b["zero_share_60s"].get<double>(), 0.5);
    EXPECT_EQ(back["module"]["state"], "alive");
}

// Both bad replies are complete and count as answered at the protocol level; what makes the agent
// gone is that no bucket can be read from them.
TEST(watch_loop, an_answer_without_buckets_to_read_is_a_gone_agent_too) {
    fake_world world;
    world.steps = {{answered("ERROR no handler tk_hdl\n")},
                   {answered("OUTPUT token_bucket 6\n1\nodd\nREPLY 0 9\nrecv_succ")},
                   {status_of_bucket_1(3)}};
    EXPECT_EQ(watch_run(settings_of(3), fake_io(&world)).status, EXIT_REPLY_OK);
    ASSERT_EQ(world.written.size(), 3U);
    EXPECT_EQ(line_json(world.written[0])["problem"],
              "the agent at " + ADDRESS + " refused the request: no handler tk_hdl: is the plug-in loaded and "
              "started? (see its log)");
    // rfind with position 0 tests for a prefix, leaving the rest of the message free to change.
    EXPECT_EQ(line_json(world.written[1])["problem"].get<std::string>().rfind("the agent at " + ADDRESS +
                                                                              " sent a status tbctl cannot read",
                                                                              0),
              0U);
    EXPECT_EQ(line_json(world.written[2])["agent"], "answering");
    // One answer with 3 tokens gives 0 of 1; the two samples before it must not count as zeros.
    EXPECT_DOUBLE_EQ(line_json(world.written[2])["buckets"][0]["zero_share_60s"].get<double>(), 0);
}

TEST(watch_loop, a_server_of_another_user_ends_it_with_status_3_as_the_other_commands) {
    fake_world world;
    // The third step would answer normally; it is there to show that the loop does not go on to
    // ask for it.
    world.steps = {{status_of_bucket_1(5)}, {failed(control_outcome::untrusted, "uid 65534")}, {status_of_bucket_1(5)}};
    const watch_settings settings = settings_of(0);
    const command_output output = watch_run(settings, fake_io(&world));
    EXPECT_EQ(output.status, EXIT_NO_ANSWER);
    EXPECT_EQ(output.err, report_failure(settings.context, control_outcome::untrusted, "uid 65534").err);
    EXPECT_EQ(world.written.size(), 1U);
    EXPECT_EQ(world.asked, 2U);
}

TEST(watch_loop, samples_on_the_beat_and_skips_the_beats_a_slow_answer_missed) {
    fake_world world;
    // The first answer comes at 10 ms and the wait ends at 250. The second question takes until
    // 850, so the next beat still ahead is 1000, then 1250. Beats stay multiples of 250 instead of
    // shifting with the latency.
    world.steps = {{status_of_bucket_1(5), 10}, {status_of_bucket_1(5), 600}, {status_of_bucket_1(5), 0},
                   {status_of_bucket_1(5), 0}};
    EXPECT_EQ(watch_run(settings_of(4), fake_io(&world)).status, EXIT_REPLY_OK);
    // Four questions but three waits: after the last sample the loop ends without waiting for
    // another beat.
    EXPECT_EQ(world.asked, 4U);
    // The second answer came at 850 ms: the beats at 500 and 750 have passed.
    EXPECT_EQ(world.waits_ms, (std::vector<int64_t>{250, 1000, 1250}));
}

TEST(watch_loop, ends_with_status_0_on_a_stop_or_when_the_reader_has_gone) {
    fake_world stopped;
    // More steps than either run should use, so a loop that overruns shows up in the counts.
    stopped.steps.assign(10, {status_of_bucket_1(5)});
    stopped.stop_after_asks = 3;
    // Asked for a stop while the third answer was on its way: it is not shown.
    EXPECT_EQ(watch_run(settings_of(0), fake_io(&stopped)).status, EXIT_REPLY_OK);
    EXPECT_EQ(stopped.asked, 3U);
    EXPECT_EQ(stopped.written.size(), 2U);

    fake_world unread;
    unread.steps.assign(10, {status_of_bucket_1(5)});
    // The third frame is asked for and then cannot be written, which must end the run quietly, not
    // as an error.
    unread.writes_before_reader_goes = 2;
    const command_output output = watch_run(settings_of(0), fake_io(&unread));
    EXPECT_EQ(output.status, EXIT_REPLY_OK);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(unread.asked, 3U);
}

TEST(watch_loop, on_a_screen_each_frame_is_redrawn_over_the_last) {
    fake_world world;
    world.steps = {{status_of_bucket_1(5)}, {failed(control_outcome::no_agent, "")}, {status_of_bucket_1(4)}};
    EXPECT_EQ(watch_run(settings_of(3), fake_io(&world, true)).status, EXIT_REPLY_OK);
    ASSERT_EQ(world.written.size(), 3U);
    // The first frame hides the cursor, clears the screen and goes home; later ones just go home,
    // which avoids a flicker from clearing.
    EXPECT_EQ(world.written[0].rfind("\x1b[?25l\x1b[2J\x1b[H", 0), 0U);
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(world.written[i].rfind("\x1b[H", 0), 0U);
    EXPECT_NE(world.written[1].find("agent gone: "), std::string::npos);
    EXPECT_NE(world.written[1].find(ADDRESS), std::string::npos);
    EXPECT_NE(world.written[2].find("agent at " + ADDRESS + ": answering"), std::string::npos);
    // On a screen the drawn view replaces the JSON lines; a brace would mean that the two were
    // mixed.
    EXPECT_EQ(world.written[2].find('{'), std::string::npos);
}

}  // namespace
