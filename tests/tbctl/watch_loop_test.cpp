// tbctl watch's loop driven sample by sample: a fake agent that answers,
// goes and comes back, or is another process than before, a clock that
// moves only when the loop waits or an answer is slow, a terminal that
// changes size, and an output that can go away.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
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

struct fake_world {
    std::vector<step> steps;
    // Answers made from the time they are asked at, in ms from the start,
    // once the steps are used up.
    std::function<watch_exchange(int64_t at_ms)> agent;
    size_t asked = 0;
    watch_clock::time_point now{};
    std::vector<int64_t> waits_ms;  // where each wait ended, from the start
    std::vector<int64_t> asked_at_ms;
    std::vector<std::string> written;
    size_t stop_after_asks = SIZE_MAX;
    size_t writes_before_reader_goes = SIZE_MAX;
    // Where in its interval each sample falls; 0 puts each on its beat.
    std::function<double()> random_unit = [] { return 0.0; };
    int64_t pid = 4242;  // the module's registering process, from the registry
    int64_t started = 1000;  // and its start time
    watch_screen_size size{};
    size_t resize_at_wait = SIZE_MAX;  // the wait at which the terminal changes size
    watch_screen_size resized_to{};

    int64_t ms_now() const { return std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count(); }
};

watch_io fake_io(fake_world* world, bool screen = false) {
    watch_io io;
    io.screen = screen;
    io.ask = [world] {
        world->asked_at_ms.push_back(world->ms_now());
        if (world->asked >= world->steps.size() && world->agent) {
            ++world->asked;
            return world->agent(world->ms_now());
        }
        const step& s = world->steps.at(world->asked++);
        world->now += milliseconds(s.latency_ms);
        return s.exchange;
    };
    io.read_liveness = [world](int64_t) {
        liveness_outcome outcome;
        outcome.path = "/agent/var/run/liveness";
        outcome.readable = true;
        outcome.modules.push_back(module_liveness{"token_bucket", 180'000, 1000, world->pid, liveness_state::alive, world->started});
        return outcome;
    };
    io.steady_now = [world] { return world->now; };
    io.wall_ms = [world] { return 1'798'178'462'000 + world->ms_now(); };
    io.wait_until = [world](watch_clock::time_point until) {
        if (world->waits_ms.size() == world->resize_at_wait) {
            world->resize_at_wait = SIZE_MAX;
            world->size = world->resized_to;
            return watch_wake::resized;
        }
        if (until > world->now) world->now = until;
        world->waits_ms.push_back(world->ms_now());
        return watch_wake::due;
    };
    io.random_unit = [world] { return world->random_unit(); };
    io.screen_size = [world] { return world->size; };
    io.stop_requested = [world] { return world->asked >= world->stop_after_asks; };
    io.write = [world](const std::string& text) {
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
    world.steps = {{status_of_bucket_1(5)},
                   {failed(control_outcome::no_agent, "")},
                   {failed(control_outcome::closed, "the connection was reset")},
                   {failed(control_outcome::timed_out, "")},
                   {status_of_bucket_1(0)}};
    const command_output output = watch_run(settings_of(5), fake_io(&world));
    EXPECT_EQ(output.status, EXIT_OK);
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
        EXPECT_EQ("tbctl: " + gone["problem"].get<std::string>() + "\n", said);
        EXPECT_NE(said.find(ADDRESS), std::string::npos) << said;
        // The bucket last seen stays, without a count now.
        ASSERT_EQ(gone["buckets"].size(), 1U);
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
    EXPECT_DOUBLE_EQ(b["zero_share_1s"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(b["zero_share_60s"].get<double>(), 0.5);
    EXPECT_EQ(b["samples_1s"], 1);
    EXPECT_EQ(b["samples_60s"], 2);
    EXPECT_EQ(back["module"]["state"], "alive");
}

TEST(watch_loop, an_answer_without_buckets_to_read_is_a_gone_agent_too) {
    fake_world world;
    world.steps = {{answered("ERROR no handler tk_hdl\n")},
                   {answered("OUTPUT token_bucket 6\n1\nodd\nREPLY 0 9\nrecv_succ")},
                   {status_of_bucket_1(3)}};
    EXPECT_EQ(watch_run(settings_of(3), fake_io(&world)).status, EXIT_OK);
    ASSERT_EQ(world.written.size(), 3U);
    EXPECT_EQ(line_json(world.written[0])["problem"],
              "the agent at " + ADDRESS + " refused the request: no handler tk_hdl: is the plug-in loaded and "
              "started? (see its log)");
    EXPECT_EQ(line_json(world.written[1])["problem"].get<std::string>().rfind("the agent at " + ADDRESS +
                                                                              " sent a status tbctl cannot read",
                                                                              0),
              0U);
    EXPECT_EQ(line_json(world.written[2])["agent"], "answering");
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
    world.steps = {{status_of_bucket_1(5), 10}, {status_of_bucket_1(5), 600}, {status_of_bucket_1(5), 0},
                   {status_of_bucket_1(5), 0}};
    EXPECT_EQ(watch_run(settings_of(4), fake_io(&world)).status, EXIT_OK);
    EXPECT_EQ(world.asked, 4U);
    // The second answer came at 850 ms: the beats at 500 and 750 have passed.
    EXPECT_EQ(world.waits_ms, (std::vector<int64_t>{250, 1000, 1250}));
}

TEST(watch_loop, ends_with_status_0_on_a_stop_or_when_the_reader_has_gone) {
    fake_world stopped;
    stopped.steps.assign(10, {status_of_bucket_1(5)});
    stopped.stop_after_asks = 3;
    // Asked for a stop while the third answer was on its way: it is not shown.
    EXPECT_EQ(watch_run(settings_of(0), fake_io(&stopped)).status, EXIT_OK);
    EXPECT_EQ(stopped.asked, 3U);
    EXPECT_EQ(stopped.written.size(), 2U);

    fake_world unread;
    unread.steps.assign(10, {status_of_bucket_1(5)});
    unread.writes_before_reader_goes = 2;
    const command_output output = watch_run(settings_of(0), fake_io(&unread));
    EXPECT_EQ(output.status, EXIT_OK);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(unread.asked, 3U);
}

TEST(watch_loop, on_a_screen_each_frame_is_redrawn_over_the_last) {
    fake_world world;
    world.steps = {{status_of_bucket_1(5)}, {failed(control_outcome::no_agent, "")}, {status_of_bucket_1(4)}};
    EXPECT_EQ(watch_run(settings_of(3), fake_io(&world, true)).status, EXIT_OK);
    ASSERT_EQ(world.written.size(), 3U);
    EXPECT_EQ(world.written[0].rfind("\x1b[?25l\x1b[2J\x1b[H", 0), 0U);
    for (size_t i = 1; i < 3; ++i) EXPECT_EQ(world.written[i].rfind("\x1b[H", 0), 0U);
    EXPECT_NE(world.written[1].find("agent gone, asked again every 250 ms: "), std::string::npos);
    EXPECT_NE(world.written[1].find(ADDRESS), std::string::npos);
    EXPECT_NE(world.written[2].find("agent at " + ADDRESS + ": answering"), std::string::npos);
    EXPECT_EQ(world.written[2].find('{'), std::string::npos);
}

// The bucket of a module taking in bursts: bucket 1 runs dry for the last
// 100 ms of each second of the agent's own clock, and holds 5 otherwise.
watch_exchange dry_at_the_end_of_each_second(int64_t agent_ms) {
    return status_of_bucket_1(agent_ms % 1000 >= 900 ? 0 : 5);
}

double last_zero_share_60s(const fake_world& world) {
    return line_json(world.written.back())["buckets"][0]["zero_share_60s"].get<double>();
}

// Two watches started at the same moment, on other phases of the refill:
// sampled on the beat of an interval that divides the second, each would
// stay on its own phase and see 0% and 25%. At a random point of each
// interval both see the bucket dry a tenth of the time.
TEST(watch_loop, two_watches_on_other_phases_of_the_refill_agree) {
    double shares[2];
    for (const int phase_ms : {0, 150}) {
        fake_world world;
        world.agent = [phase_ms](int64_t at_ms) { return dry_at_the_end_of_each_second(at_ms + phase_ms); };
        std::mt19937_64 bits{static_cast<uint64_t>(phase_ms) + 1};
        world.random_unit = [&bits] { return std::uniform_real_distribution<double>(0, 1)(bits); };
        EXPECT_EQ(watch_run(settings_of(241), fake_io(&world)).status, EXIT_OK);
        const json last = line_json(world.written.back());
        // One sample an interval: the figures hold a minute's worth.
        EXPECT_GE(last["buckets"][0]["samples_60s"].get<int>(), 238);
        EXPECT_LE(last["buckets"][0]["samples_60s"].get<int>(), 241);
        shares[phase_ms == 0 ? 0 : 1] = last_zero_share_60s(world);
    }
    EXPECT_NEAR(shares[0], 0.1, 0.05);
    EXPECT_NEAR(shares[1], 0.1, 0.05);
    EXPECT_NEAR(shares[0], shares[1], 0.06);
}

TEST(watch_loop, each_sample_falls_at_its_own_point_of_its_interval) {
    fake_world world;
    world.steps.assign(4, {status_of_bucket_1(5)});
    const std::vector<double> points{0.5, 0.9, 0.1};
    size_t drawn = 0;
    world.random_unit = [&] { return points.at(drawn++); };
    EXPECT_EQ(watch_run(settings_of(4), fake_io(&world)).status, EXIT_OK);
    // The first at once; then one in each interval of 250 ms.
    EXPECT_EQ(world.asked_at_ms, (std::vector<int64_t>{0, 375, 725, 775}));
}

TEST(watch_loop, the_figures_begin_afresh_when_another_process_answers) {
    fake_world world;
    world.pid = 4242;
    // Dry for two seconds; then an agent under pid 7 with a full bucket.
    world.agent = [&world](int64_t at_ms) {
        if (at_ms >= 2000) world.pid = 7;
        return status_of_bucket_1(at_ms < 2000 ? 0 : 5);
    };
    EXPECT_EQ(watch_run(settings_of(12), fake_io(&world)).status, EXIT_OK);
    const json before = line_json(world.written[7]);
    EXPECT_DOUBLE_EQ(before["buckets"][0]["zero_share_60s"].get<double>(), 1);
    EXPECT_EQ(before["figures_since"], "2026-12-25T06:01:02.000Z");
    const json after = line_json(world.written[11]);
    EXPECT_DOUBLE_EQ(after["buckets"][0]["zero_share_60s"].get<double>(), 0);
    EXPECT_EQ(after["buckets"][0]["samples_60s"], 4);
    EXPECT_EQ(after["figures_since"], "2026-12-25T06:01:04.000Z");

    // On the screen, in words.
    fake_world shown;
    shown.agent = [&shown](int64_t at_ms) {
        if (at_ms >= 2000) shown.pid = 7;
        return status_of_bucket_1(at_ms < 2000 ? 0 : 5);
    };
    EXPECT_EQ(watch_run(settings_of(12), fake_io(&shown, true)).status, EXIT_OK);
    EXPECT_EQ(shown.written[7].find("answers now"), std::string::npos);
    EXPECT_NE(shown.written[11].find("pid 7 answers now, not pid 4242: the figures began afresh at "
                                     "2026-12-25T06:01:04.000Z"),
              std::string::npos)
        << shown.written[11];
}

// A pid handed to a new agent process is told by the start time beside it.
TEST(watch_loop, the_figures_begin_afresh_when_a_new_process_answers_under_the_same_pid) {
    fake_world shown;
    shown.agent = [&shown](int64_t at_ms) {
        if (at_ms >= 2000) shown.started = 2000;
        return status_of_bucket_1(at_ms < 2000 ? 0 : 5);
    };
    EXPECT_EQ(watch_run(settings_of(12), fake_io(&shown, true)).status, EXIT_OK);
    EXPECT_EQ(shown.written[7].find("answers now"), std::string::npos);
    EXPECT_NE(shown.written[11].find("pid 4242 answers now, a process started anew: the figures began afresh at "
                                     "2026-12-25T06:01:04.000Z"),
              std::string::npos)
        << shown.written[11];
}

// The plug-in activates its buckets once in a process's life: buckets not
// active after active ones are another process's, registered or not yet.
TEST(watch_loop, buckets_not_active_again_begin_the_figures_afresh) {
    fake_world world;
    world.steps.assign(3, {status_of_bucket_1(0)});
    world.steps.push_back({answered("OUTPUT token_bucket 13\n1\nnot active\nREPLY 0 9\nrecv_succ")});
    world.steps.push_back({status_of_bucket_1(5)});
    EXPECT_EQ(watch_run(settings_of(5), fake_io(&world)).status, EXIT_OK);
    EXPECT_DOUBLE_EQ(line_json(world.written[2])["buckets"][0]["zero_share_60s"].get<double>(), 1);
    const json last = line_json(world.written[4]);
    EXPECT_DOUBLE_EQ(last["buckets"][0]["zero_share_60s"].get<double>(), 0);
    EXPECT_EQ(last["buckets"][0]["samples_60s"], 1);
}

// An answer with a new bucket type each time, from a server of this user:
// the figures keep buckets 0 and 1, and the answer is one tbctl cannot read.
TEST(watch_loop, a_bucket_type_the_plug_in_does_not_have_is_an_answer_tbctl_cannot_read) {
    fake_world world;
    world.agent = [&world](int64_t) {
        const std::string text = std::to_string(world.asked + 1) + "\nmax_token: 5\ntoken: 5\ntoken_per_second: 3\n";
        return answered(bucket_text(0, 1) + bucket_text(1, 2) + "OUTPUT token_bucket " + std::to_string(text.size()) +
                        "\n" + text + "REPLY 0 9\nrecv_succ");
    };
    EXPECT_EQ(watch_run(settings_of(300), fake_io(&world)).status, EXIT_OK);
    ASSERT_EQ(world.written.size(), 300U);
    for (const std::string& line : world.written) {
        const json value = line_json(line);
        EXPECT_EQ(value["agent"], "gone");
        EXPECT_NE(value["problem"].get<std::string>().find("sent a status tbctl cannot read (it names bucket type "),
                  std::string::npos)
            << value["problem"];
        EXPECT_TRUE(value["buckets"].empty());
    }
}

TEST(watch_loop, each_bucket_is_short_of_its_own_take) {
    fake_world world;
    world.steps = {{answered(bucket_text(0, 2999) + bucket_text(1, 2999) + "REPLY 0 9\nrecv_succ")}};
    watch_settings settings = settings_of(1);
    settings.take[0] = 2999;
    settings.take[1] = 3000;
    EXPECT_EQ(watch_run(settings, fake_io(&world)).status, EXIT_OK);
    const json value = line_json(world.written[0]);
    for (int type = 0; type < 2; ++type) {
        const json& bucket = value["buckets"][type];
        EXPECT_EQ(bucket["take"], settings.take[type]);
        EXPECT_DOUBLE_EQ(bucket["zero_share_1s"].get<double>(), 0);
        EXPECT_DOUBLE_EQ(bucket["short_share_1s"].get<double>(), type == 0 ? 0 : 1);
    }
}

// A new size is drawn at once, from the sample already taken, on a screen
// cleared first: the terminal may have reflowed the old frame.
TEST(watch_loop, a_terminal_that_changes_size_is_drawn_again_at_once) {
    fake_world world;
    world.steps.assign(2, {status_of_bucket_1(5)});
    world.size = {10, 40};
    world.resize_at_wait = 0;
    world.resized_to = {24, 100};
    EXPECT_EQ(watch_run(settings_of(2), fake_io(&world, true)).status, EXIT_OK);
    EXPECT_EQ(world.asked, 2U);
    ASSERT_EQ(world.written.size(), 3U);
    const auto widest_line = [](const std::string& drawn) {
        const std::string plain = std::regex_replace(drawn, std::regex("\x1b\\[[?0-9;]*[A-Za-z]"), "");
        size_t widest = 0;
        size_t start = 0;
        for (;;) {
            const size_t end = plain.find('\n', start);
            widest = std::max(widest, (end == std::string::npos ? plain.size() : end) - start);
            if (end == std::string::npos) return widest;
            start = end + 1;
        }
    };
    EXPECT_EQ(widest_line(world.written[0]), 40U);
    EXPECT_EQ(world.written[1].rfind("\x1b[?25l\x1b[2J\x1b[H", 0), 0U);
    EXPECT_GT(widest_line(world.written[1]), 60U);
    EXPECT_EQ(world.written[2].rfind("\x1b[H", 0), 0U);
}

}  // namespace
