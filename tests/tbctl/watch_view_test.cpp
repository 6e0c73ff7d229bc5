// What tbctl watch draws and prints for a sample: the screen as a person
// reads it, its redraw codes, and the JSON line's fields read back with the
// library a script would use.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "utc_stamp.h"
#include "watch_view.h"

namespace {

// In the order the keys were written.
using json = nlohmann::ordered_json;

// 2026-12-25T06:01:02.345Z
constexpr int64_t WALL_MS = 1'798'178'462'345;
// The expected screens below spell this path out in full, so a change here must be made there as
// well.
const std::string ADDRESS = "/agent/var/run/ipc.sock";

// Takes the capacity before the tokens, in the order bucket_status is filled. The figures are left
// at their defaults for the caller to set.
watch_bucket active_bucket(int type, int capacity, int tokens, int refill, bool counted_now) {
    watch_bucket b;
    b.status = bucket_status{type, true, capacity, tokens, refill};
    b.counted_now = counted_now;
    return b;
}

// Shares are fractions from 0 to 1, which the screen shows as percentages: 0.75 becomes 75%. The
// short figures cover a second and the long ones a minute.
watch_figures figures(int samples_short, int min, int max, double share_short, int samples_long, double share_long) {
    return watch_figures{samples_short, min, max, share_short, samples_long, share_long};
}

// Silent for 3,200 ms out of a budget of 180,000 ms: the screen rounds these to "3 s" and "180 s",
// while the JSON keeps the milliseconds.
watch_module alive_module() {
    watch_module m;
    m.registry_path = "/agent/var/run/liveness";
    m.readable = true;
    m.registered = true;
    m.liveness = module_liveness{"token_bucket", 180'000, 3'200, 4242, liveness_state::alive};
    return m;
}

// Bucket 0 drawn down from its capacity, bucket 1 empty now and often.
watch_frame answering_frame() {
    watch_frame frame;
    frame.wall_ms = WALL_MS;
    frame.address = ADDRESS;
    // At 250 ms a full second holds 4 samples and a full minute 240, the two sample counts given
    // to the buckets below.
    frame.interval_ms = 250;
    frame.answering = true;
    frame.buckets.push_back(active_bucket(0, 200, 122, 100, true));
    frame.buckets[0].figures = figures(4, 120, 200, 0, 240, 0);
    frame.buckets.push_back(active_bucket(1, 5, 0, 3, true));
    // Zero in 3 of the last 4 samples is 0.75, and in 144 of the last 240 is 0.6.
    frame.buckets[1].figures = figures(4, 0, 5, 0.75, 240, 0.6);
    frame.module = alive_module();
    return frame;
}

// The same agent after it stopped answering for a while.
watch_frame gone_frame() {
    watch_frame frame = answering_frame();
    frame.answering = false;
    frame.problem = "no agent at " + ADDRESS + ": is the dev host running?";
    for (watch_bucket& b : frame.buckets) {
        b.counted_now = false;
        // The old minimum, maximum and share stay in place, so the view has to go by the sample
        // count to know that they no longer mean anything. The minute's figures remain valid and
        // are still shown.
        b.figures.samples_short = 0;
    }
    return frame;
}

// Checks what a script reading line by line depends on: one newline, at the very end, and no raw
// escape byte. The value returned keeps its keys in written order.
json parsed(const std::string& line) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_TRUE(json::accept(line)) << line;
    return json::parse(line, nullptr, false);
}

// Compared as a whole, so column widths and spacing are part of the contract. Bucket 1 has a count
// of 0 now and is marked "refusing"; bucket 0, with 122, has no mark.
TEST(watch_view, screen_of_an_answering_agent) {
    EXPECT_EQ(watch_screen(answering_frame()),
              "tbctl watch: 2026-12-25T06:01:02.345Z, a sample every 250 ms (Ctrl-C ends)\n"
              "agent at /agent/var/run/ipc.sock: answering\n"
              "bucket    tokens    min 1s    max 1s  zero 1s  zero 60s  capacity  refill/s\n"
              "0            122       120       200       0%        0%       200       100\n"
              "1              0         0         5      75%       60%         5         3  refusing\n"
              "token_bucket: alive, last beat 3 s ago (budget 180 s, pid 4242)\n");
}

// Bucket 1 loses its "refusing" mark along with its count: its last known 0 says nothing about
// now. Capacity and refill stay, as do the minute's shares.
TEST(watch_view, screen_of_a_gone_agent_keeps_the_minute_and_shows_no_count) {
    EXPECT_EQ(watch_screen(gone_frame()),
              "tbctl watch: 2026-12-25T06:01:02.345Z, a sample every 250 ms (Ctrl-C ends)\n"
              "agent gone: no agent at /agent/var/run/ipc.sock: is the dev host running?\n"
              "watching for it again every 250 ms\n"
              "bucket    tokens    min 1s    max 1s  zero 1s  zero 60s  capacity  refill/s\n"
              "0              -         -         -        -        0%       200       100\n"
              "1              -         -         -        -       60%         5         3\n"
              "token_bucket: alive, last beat 3 s ago (budget 180 s, pid 4242)\n");
}

struct module_case {
    std::string name;
    watch_module module;
    std::string line;  // the screen's last
    // What the JSON is expected to show: an object when true, null when false. It is stated apart
    // from the module's own flag, so the case does not take its expectation from its input.
    bool registered;
};

// Lets GoogleTest print a failing case by its name instead of as a dump of bytes.
std::ostream& operator<<(std::ostream& out, const module_case& c) { return out << c.name; }

watch_module unregistered() {
    watch_module m = alive_module();
    m.registered = false;
    return m;
}

// Built on the unregistered module, because a registry that cannot be read yields no entry either.
// The error text has to reach both the screen and the JSON.
watch_module unreadable() {
    watch_module m = unregistered();
    m.readable = false;
    m.error = "/agent/var/run/liveness: line 1 is not a record";
    return m;
}

// Changes the state alone; the beat, budget and pid stay, since the message for an ended process
// still quotes them.
watch_module ended() {
    watch_module m = alive_module();
    m.liveness.state = liveness_state::gone;
    return m;
}

class watch_view_module : public testing::TestWithParam<module_case> {};

// Runs one module through both outputs, with the rest of the frame unchanged, so that the screen
// and the JSON cannot disagree about it.
TEST_P(watch_view_module, on_the_screen_and_in_the_json) {
    const module_case& c = GetParam();
    watch_frame frame = answering_frame();
    frame.module = c.module;
    const std::string screen = watch_screen(frame);
    // Stops here if the screen is too short: the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(screen.size(), c.line.size());
    EXPECT_EQ(screen.substr(screen.size() - c.line.size()), c.line);

    const json value = parsed(watch_json(frame));
    ASSERT_TRUE(value.contains("module"));
    if (!c.registered) {
        // The key is present with a null value, so a script can look it up without first checking
        // that it exists.
        EXPECT_TRUE(value["module"].is_null());
    } else {
        EXPECT_EQ(value["module"]["name"], "token_bucket");
        EXPECT_EQ(value["module"]["alive"], c.module.liveness.state == liveness_state::alive);
        EXPECT_EQ(value["module"]["state"], c.module.liveness.state == liveness_state::alive ? "alive" : "gone");
        EXPECT_EQ(value["module"]["silent_ms"], 3200);
        EXPECT_EQ(value["module"]["budget_ms"], 180000);
        EXPECT_EQ(value["module"]["pid"], 4242);
    }
    // Both an absent module and an unreadable registry give a null module; this extra key is what
    // tells them apart.
    EXPECT_EQ(value.contains("module_problem"), !c.module.readable);
    if (!c.module.readable) {
        EXPECT_NE(value["module_problem"].get<std::string>().find(c.module.error), std::string::npos);
    }
}

// Case names become part of the test names, so they may hold letters, digits and underscores but
// no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    cases, watch_view_module,
    testing::Values(
        module_case{"alive", alive_module(), "token_bucket: alive, last beat 3 s ago (budget 180 s, pid 4242)\n", true},
        module_case{"gone", ended(),
                    "token_bucket: gone, its process 4242 has ended (last beat 3 s ago, budget 180 s)\n", true},
        module_case{"not_registered", unregistered(), "token_bucket: not registered in /agent/var/run/liveness\n",
                    false},
        module_case{"registry_unreadable", unreadable(),
                    "token_bucket: cannot read the liveness registry: /agent/var/run/liveness: line 1 is not a "
                    "record\n",
                    false}),
    [](const testing::TestParamInfo<module_case>& info) { return info.param.name; });

// The entry is chosen by its name, not its place: with "other" alone nothing is found, and adding
// "token_bucket" second gives pid 8 rather than 7.
TEST(watch_view, module_of_the_registry_is_the_plug_ins_own) {
    liveness_outcome outcome;
    outcome.path = "/agent/var/run/liveness";
    outcome.readable = true;
    outcome.modules.push_back(module_liveness{"other", 10'000, 1, 7, liveness_state::silent});
    EXPECT_FALSE(watch_module_of(outcome).registered);
    outcome.modules.push_back(module_liveness{"token_bucket", 180'000, 2, 8, liveness_state::alive});
    const watch_module m = watch_module_of(outcome);
    EXPECT_TRUE(m.registered);
    EXPECT_EQ(m.liveness.pid, 8);
    EXPECT_EQ(m.registry_path, outcome.path);
}

TEST(watch_view, screen_of_buckets_not_active_yet) {
    watch_frame frame = answering_frame();
    frame.buckets.clear();
    watch_bucket starting;
    starting.status = bucket_status{1, false, 0, 0, 0};
    frame.buckets.push_back(starting);
    // The newlines on both sides make this match a whole row, so a stray figure after "not active"
    // would fail it.
    EXPECT_NE(watch_screen(frame).find("\n1       not active\n"), std::string::npos) << watch_screen(frame);

    // With no bucket at all the table says so, instead of leaving a bare heading.
    frame.buckets.clear();
    EXPECT_NE(watch_screen(frame).find("\n(no bucket seen yet)\n"), std::string::npos) << watch_screen(frame);
}

// Each line ends by erasing what is left to its right, and the frame ends by erasing what is
// below, so a shorter line or frame leaves no remains of a longer one. Clearing the whole screen
// is needed just for the first frame.
TEST(watch_view, redraw_starts_at_the_top_and_clears_what_the_last_frame_left) {
    const std::string screen = "first line\nsecond\n";
    EXPECT_EQ(watch_redraw(screen, true), "\x1b[?25l\x1b[2J\x1b[Hfirst line\x1b[K\nsecond\x1b[K\n\x1b[J");
    EXPECT_EQ(watch_redraw(screen, false), "\x1b[Hfirst line\x1b[K\nsecond\x1b[K\n\x1b[J");
    // Shows the cursor again, undoing the "?25l" of the first frame; without it the user's
    // terminal would be left with no cursor.
    EXPECT_EQ(std::string(WATCH_SCREEN_END), "\x1b[?25h");
}

TEST(watch_view, json_of_an_answering_agent) {
    const json value = parsed(watch_json(answering_frame()));
    // The exact list also proves that an answering agent with a readable registry has neither a
    // "problem" nor a "module_problem" key.
    const std::vector<std::string> keys{"version", "time", "agent", "buckets", "module"};
    std::vector<std::string> got;
    for (const auto& item : value.items()) got.push_back(item.key());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(value["version"], 1);
    EXPECT_EQ(value["time"], "2026-12-25T06:01:02.345Z");
    EXPECT_EQ(value["agent"], "answering");
    ASSERT_EQ(value["buckets"].size(), 2U);
    // ordered_json compares objects in key order, so this fixes the order of a bucket's fields as
    // well as their values.
    EXPECT_EQ(value["buckets"][0],
              json::parse(R"({"bucket":0,"active":true,"tokens":122,"tokens_min_1s":120,"tokens_max_1s":200,)"
                          R"("zero_share_1s":0.0,"zero_share_60s":0.0,"capacity":200,"refill":100})"));
    EXPECT_EQ(value["buckets"][1]["tokens"], 0);
    EXPECT_DOUBLE_EQ(value["buckets"][1]["zero_share_1s"].get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(value["buckets"][1]["zero_share_60s"].get<double>(), 0.6);
    EXPECT_EQ(value["module"]["state"], "alive");
}

// The counterpart of the gone screen: a dash there is a missing key here, so a script cannot take
// an old figure for a current one.
TEST(watch_view, json_of_a_gone_agent_has_its_problem_and_no_count) {
    const json value = parsed(watch_json(gone_frame()));
    EXPECT_EQ(value["agent"], "gone");
    EXPECT_EQ(value["problem"], "no agent at /agent/var/run/ipc.sock: is the dev host running?");
    ASSERT_EQ(value["buckets"].size(), 2U);
    // The bucket as last seen, and its minute: no count now, none in the
    // last second.
    EXPECT_EQ(value["buckets"][1], json::parse(R"({"bucket":1,"active":true,"zero_share_60s":0.6,"capacity":5,"refill":3})"));
}

TEST(watch_view, json_of_a_bucket_not_active_is_its_type_alone) {
    watch_frame frame = answering_frame();
    frame.buckets.resize(1);
    // The figures from the answering frame are still in the bucket, so the bare result shows that
    // an inactive bucket's figures are left out even when they are set.
    frame.buckets[0].status = bucket_status{0, false, 0, 0, 0};
    frame.buckets[0].counted_now = false;
    EXPECT_EQ(parsed(watch_json(frame))["buckets"][0], json::parse(R"({"bucket":0,"active":false})"));
}

TEST(watch_view, json_stays_ascii_whatever_the_problem_holds) {
    watch_frame frame = gone_frame();
    // Mixes a valid two-byte UTF-8 character with 0xff, a byte that can occur nowhere in UTF-8. A
    // strict serializer would throw on the second.
    frame.problem = "the agent at \xc3\xa9t\xff sent an answer tbctl cannot read";
    const std::string line = watch_json(frame);
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    // After parsing, the valid character comes back intact and the bad byte has become U+FFFD, the
    // replacement character.
    EXPECT_EQ(parsed(line)["problem"], "the agent at \u00e9t\ufffd sent an answer tbctl cannot read");
}

struct stamp_case {
    int64_t ms;
    std::string text;
};

// The text identifies a failing case better than its count of milliseconds, so that is what
// GoogleTest prints.
std::ostream& operator<<(std::ostream& out, const stamp_case& c) { return out << c.text; }

class utc_stamp_of : public testing::TestWithParam<stamp_case> {};

TEST_P(utc_stamp_of, the_calendar_date_and_time) { EXPECT_EQ(utc_stamp(GetParam().ms), GetParam().text); }

// The dates sit at the edges of the calendar: the last millisecond of a leap day, the first of
// March in 2000, a leap year, and in 2100, which is not one. The negative values need rounding
// down: -1 is 999 ms into the last second of 1969, where truncating toward zero would land in
// 1970.
INSTANTIATE_TEST_SUITE_P(cases, utc_stamp_of,
                         testing::Values(stamp_case{0, "1970-01-01T00:00:00.000Z"},
                                         stamp_case{WALL_MS, "2026-12-25T06:01:02.345Z"},
                                         stamp_case{1'709'251'199'999, "2024-02-29T23:59:59.999Z"},
                                         stamp_case{951'868'800'000, "2000-03-01T00:00:00.000Z"},
                                         stamp_case{4'107'542'400'000, "2100-03-01T00:00:00.000Z"},
                                         stamp_case{-1, "1969-12-31T23:59:59.999Z"},
                                         stamp_case{-2'208'988'800'000, "1900-01-01T00:00:00.000Z"}),
                         [](const testing::TestParamInfo<stamp_case>& info) {
                             // Test names must be unique and free of punctuation, so the stamp is
                             // rewritten: "1970-01-01T00:00:00.000Z" becomes
                             // "1970_01_01T00_00_00_000Z". Two cases with the same text would
                             // clash.
                             std::string name = info.param.text;
                             for (char& c : name) {
                                 // isalnum is undefined for negative values other than EOF, hence
                                 // the cast to unsigned char.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
