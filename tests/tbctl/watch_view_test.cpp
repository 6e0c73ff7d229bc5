// What tbctl watch draws and prints for a sample: the screen as a person
// reads it, fitted to terminals of every size, its redraw codes, and the
// JSON line's fields read back with the library a script would use.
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

// Shares at zero and short of the take alike: a take of 1.
watch_figures figures(int samples_short, int min, int max, double share_short, int samples_long, double share_long) {
    watch_figures f;
    f.samples_short = samples_short;
    f.tokens_min_short = min;
    f.tokens_max_short = max;
    f.zero_share_short = f.short_share_short = share_short;
    f.samples_long = samples_long;
    f.zero_share_long = f.short_share_long = share_long;
    return f;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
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
    frame.interval_ms = 250;
    frame.answering = true;
    frame.buckets.push_back(active_bucket(0, 200, 122, 100, true));
    frame.buckets[0].figures = figures(4, 120, 200, 0, 240, 0);
    frame.buckets.push_back(active_bucket(1, 5, 0, 3, true));
    frame.buckets[1].figures = figures(4, 0, 5, 0.75, 240, 0.6);
    frame.module = alive_module();
    frame.figures_since_ms = WALL_MS - 60'000;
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

TEST(watch_view, screen_of_an_answering_agent) {
    EXPECT_EQ(joined(watch_screen(answering_frame())),
              "tbctl watch: 2026-12-25T06:01:02.345Z, a sample about every 250 ms (Ctrl-C ends)\n"
              "agent at /agent/var/run/ipc.sock: answering\n"
              "bucket  tokens  min 1s  max 1s  take  short 1s  short 60s  capacity  refill/s\n"
              "0          122     120     200     1        0%         0%       200       100\n"
              "1            0       0       5     1       75%        60%         5         3  short\n"
              "token_bucket: alive, last beat 3 s ago (budget 180 s, pid 4242)\n"
              "samples: 4 in the last 1 s, 240 in the last 60 s, since 2026-12-25T06:00:02.345Z\n"
              "short: held fewer tokens than the take; a take of that size would be refused\n"
              "watch sees counts, not refusals: tbctl replay counts refusals\n"
              "this watch adds 14400 records an hour to the module's log, about 1.0 MB\n");
}

TEST(watch_view, screen_of_a_gone_agent_keeps_the_minute_and_shows_no_count) {
    EXPECT_EQ(joined(watch_screen(gone_frame())),
              "tbctl watch: 2026-12-25T06:01:02.345Z, a sample about every 250 ms (Ctrl-C ends)\n"
              "agent gone, asked again every 250 ms: no agent at /agent/var/run/ipc.sock: is the dev host running?\n"
              "bucket  tokens  min 1s  max 1s  take  short 1s  short 60s  capacity  refill/s\n"
              "0            -       -       -     1         -         0%       200       100\n"
              "1            -       -       -     1         -        60%         5         3\n"
              "token_bucket: alive, last beat 3 s ago (budget 180 s, pid 4242)\n"
              "samples: 0 in the last 1 s, 240 in the last 60 s, since 2026-12-25T06:00:02.345Z\n"
              "short: held fewer tokens than the take; a take of that size would be refused\n"
              "watch sees counts, not refusals: tbctl replay counts refusals\n"
              "this watch adds 14400 records an hour to the module's log, about 1.0 MB\n");
}

// A bucket is short of its own take: 3000 from bucket 1, which holds 2999.
TEST(watch_view, a_bucket_short_of_its_take_is_marked_though_not_at_zero) {
    watch_frame frame = answering_frame();
    frame.buckets[1].status.token = 2999;
    frame.buckets[1].take = 3000;
    frame.buckets[1].figures.zero_share_short = 0;
    const std::vector<std::string> screen = watch_screen(frame);
    EXPECT_EQ(screen[4], "1         2999       0       5  3000       75%        60%         5         3  short");
    frame.buckets[1].status.token = 3000;
    EXPECT_EQ(watch_screen(frame)[4], "1         3000       0       5  3000       75%        60%         5         3");
}

// The agent answering is another process than the one the figures began with.
TEST(watch_view, a_new_run_is_said_under_the_table) {
    watch_frame frame = answering_frame();
    frame.new_run = "pid 7 answers now, not pid 4242: the figures began afresh at 2026-12-25T06:01:02.345Z";
    const std::vector<std::string> screen = watch_screen(frame);
    ASSERT_GE(screen.size(), 6U);
    EXPECT_EQ(screen[5], frame.new_run);
    EXPECT_EQ(parsed(watch_json(frame))["figures_since"], "2026-12-25T06:00:02.345Z");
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

TEST_P(watch_view_module, on_the_screen_and_in_the_json) {
    const module_case& c = GetParam();
    watch_frame frame = answering_frame();
    frame.module = c.module;
    // Under the table of the two buckets.
    EXPECT_EQ(watch_screen(frame).at(5) + "\n", c.line);

    const json value = parsed(watch_json(frame));
    ASSERT_TRUE(value.contains("module"));
    if (!c.registered) {
        EXPECT_TRUE(value["module"].is_null());
    } else {
        EXPECT_EQ(value["module"]["name"], "token_bucket");
        EXPECT_EQ(value["module"]["alive"], c.module.liveness.state == liveness_state::alive);
        EXPECT_EQ(value["module"]["state"], c.module.liveness.state == liveness_state::alive ? "alive" : "gone");
        EXPECT_EQ(value["module"]["silent_ms"], 3200);
        EXPECT_EQ(value["module"]["budget_ms"], 180000);
        EXPECT_EQ(value["module"]["pid"], 4242);
    }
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
    EXPECT_NE(joined(watch_screen(frame)).find("\n1       not active\n"), std::string::npos)
        << joined(watch_screen(frame));

    frame.buckets.clear();
    EXPECT_NE(joined(watch_screen(frame)).find("\n(no bucket seen yet)\n"), std::string::npos)
        << joined(watch_screen(frame));
}

// The last line clears what is below it before it is written, and no line
// end follows it: a frame as tall as the terminal would scroll otherwise,
// and a copy of it would go into the scrollback at every redraw.
TEST(watch_view, redraw_starts_at_the_top_and_clears_what_the_last_frame_left) {
    const std::vector<std::string> screen = {"first line", "second"};
    EXPECT_EQ(watch_redraw(screen, true), "\x1b[?25l\x1b[2J\x1b[H\x1b[Kfirst line\n\x1b[Jsecond");
    EXPECT_EQ(watch_redraw(screen, false), "\x1b[H\x1b[Kfirst line\n\x1b[Jsecond");
    EXPECT_EQ(std::string(WATCH_SCREEN_END), "\n\x1b[?25h");
}

size_t characters(const std::string& text) {
    size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

struct size_case {
    std::string name;
    watch_screen_size size;
    std::vector<std::string> kept_columns;  // of the header, in order
    std::vector<std::string> gone_columns;
};

std::ostream& operator<<(std::ostream& out, const size_case& c) { return out << c.name; }

class watch_view_fitted : public testing::TestWithParam<size_case> {};

// At every size: no line wider than the terminal, no more lines than it
// has rows, the title first; the columns of least use gone first.
TEST_P(watch_view_fitted, to_the_terminal_as_top_fits_itself) {
    const size_case& c = GetParam();
    watch_frame frame = answering_frame();
    frame.address = "/opt/\xc3\xa9t\xc3\xa9/agent/var/run/ipc.sock";  // two characters of two bytes each
    frame.new_run = "pid 7 answers now, not pid 4242: the figures began afresh at 2026-12-25T06:01:02.345Z";
    const std::vector<std::string> screen = watch_screen(frame, c.size);
    ASSERT_FALSE(screen.empty());
    EXPECT_LE(screen.size(), static_cast<size_t>(c.size.rows));
    const std::string title = std::string("tbctl watch: ").substr(0, static_cast<size_t>(c.size.columns));
    EXPECT_EQ(screen[0].rfind(title, 0), 0U) << screen[0];
    for (const std::string& line : screen) EXPECT_LE(characters(line), static_cast<size_t>(c.size.columns)) << line;
    if (c.kept_columns.empty()) return;
    ASSERT_GE(screen.size(), 3U);
    const std::string& header = screen[2];
    size_t from = 0;
    for (const std::string& column : c.kept_columns) {
        const size_t at = header.find(column, from);
        EXPECT_NE(at, std::string::npos) << column << " in " << header;
        from = at == std::string::npos ? from : at + column.size();
    }
    for (const std::string& column : c.gone_columns) EXPECT_EQ(header.find(column), std::string::npos) << header;
    EXPECT_NE(screen[4].find("short"), std::string::npos) << "bucket 1 is marked: " << screen[4];
}

INSTANTIATE_TEST_SUITE_P(
    sizes, watch_view_fitted,
    testing::Values(
        size_case{"wide", {50, 200},
                  {"bucket", "tokens", "min 1s", "max 1s", "take", "short 1s", "short 60s", "capacity", "refill/s"}, {}},
        size_case{"standard", {24, 80},
                  {"bucket", "tokens", "min 1s", "max 1s", "take", "short 1s", "short 60s", "capacity", "refill/s"}, {}},
        size_case{"a_small_pane", {10, 40}, {"bucket", "tokens", "short 1s", "short 60s"},
                  {"refill/s", "capacity", "min 1s", "max 1s", "take"}},
        size_case{"narrow", {30, 34}, {"bucket", "tokens", "short 1s"}, {"refill/s", "capacity", "short 60s"}},
        size_case{"tiny", {3, 12}, {}, {}}),
    [](const testing::TestParamInfo<size_case>& info) { return info.param.name; });

// Rows run out from the bottom of what matters: the legend, the samples and
// the log's growth go before the table, the new run and the module.
TEST(watch_view, a_short_terminal_keeps_the_title_the_agent_the_table_and_the_module) {
    watch_frame frame = answering_frame();
    frame.new_run = "pid 7 answers now";
    const std::vector<std::string> screen = watch_screen(frame, {7, 100});
    ASSERT_EQ(screen.size(), 7U);
    EXPECT_EQ(screen[1], "agent at /agent/var/run/ipc.sock: answering");
    EXPECT_EQ(screen[2].rfind("bucket", 0), 0U);
    EXPECT_EQ(screen[5], "pid 7 answers now");
    EXPECT_EQ(screen[6].rfind("token_bucket: alive", 0), 0U);
}

TEST(watch_view, the_log_the_watch_adds_an_hour_at_its_interval) {
    EXPECT_EQ(watch_log_records_per_hour(250), 14'400);
    EXPECT_EQ(watch_log_records_per_hour(60'000), 60);
    EXPECT_EQ(watch_log_records_per_hour(50), 72'000);
    // A day at the default interval: about the 24 MB an operator finds.
    EXPECT_NEAR(static_cast<double>(watch_log_bytes_per_hour(250)) * 24, 24.9e6, 0.1e6);
    watch_frame frame = answering_frame();
    frame.interval_ms = 1000;
    EXPECT_NE(joined(watch_screen(frame)).find("this watch adds 3600 records an hour to the module's log, about 0.3 MB\n"),
              std::string::npos);
}

TEST(watch_view, json_of_an_answering_agent) {
    const json value = parsed(watch_json(answering_frame()));
    const std::vector<std::string> keys{"version", "time", "agent", "figures_since", "buckets", "module"};
    std::vector<std::string> got;
    for (const auto& item : value.items()) got.push_back(item.key());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(value["version"], 1);
    EXPECT_EQ(value["time"], "2026-12-25T06:01:02.345Z");
    EXPECT_EQ(value["agent"], "answering");
    ASSERT_EQ(value["buckets"].size(), 2U);
    EXPECT_EQ(value["buckets"][0],
              json::parse(R"({"bucket":0,"active":true,"tokens":122,"take":1,"samples_1s":4,"tokens_min_1s":120,)"
                          R"("tokens_max_1s":200,"zero_share_1s":0.0,"short_share_1s":0.0,"samples_60s":240,)"
                          R"("zero_share_60s":0.0,"short_share_60s":0.0,"capacity":200,"refill":100})"));
    EXPECT_EQ(value["buckets"][1]["tokens"], 0);
    EXPECT_DOUBLE_EQ(value["buckets"][1]["zero_share_1s"].get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(value["buckets"][1]["zero_share_60s"].get<double>(), 0.6);
    EXPECT_DOUBLE_EQ(value["buckets"][1]["short_share_1s"].get<double>(), 0.75);
    EXPECT_DOUBLE_EQ(value["buckets"][1]["short_share_60s"].get<double>(), 0.6);
    EXPECT_EQ(value["module"]["state"], "alive");
}

TEST(watch_view, json_of_a_gone_agent_has_its_problem_and_no_count) {
    const json value = parsed(watch_json(gone_frame()));
    EXPECT_EQ(value["agent"], "gone");
    EXPECT_EQ(value["problem"], "no agent at /agent/var/run/ipc.sock: is the dev host running?");
    ASSERT_EQ(value["buckets"].size(), 2U);
    // The bucket as last seen, and its minute: no count now, none in the
    // last second.
    EXPECT_EQ(value["buckets"][1], json::parse(R"({"bucket":1,"active":true,"take":1,"samples_1s":0,"samples_60s":240,)"
                                               R"("zero_share_60s":0.6,"short_share_60s":0.6,"capacity":5,"refill":3})"));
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
