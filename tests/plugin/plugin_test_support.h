// What the plug-in's fake-based suites share (tests/plugin, tests/settings):
// starting the plug-in up to its event loop, delivering refill ticks, the
// figures a visit of the table hands over, and a fixture that fails a test
// in which the plug-in broke a contract of the agent's services.
#ifndef TESTS_PLUGIN_TEST_SUPPORT_H
#define TESTS_PLUGIN_TEST_SUPPORT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bucket_table.h"
#include "fake_host.h"
#include "token_bucket.h"

// exit(-1) as the parent of a death test sees it.
#if defined(_WIN32)
inline constexpr int EXIT_STATUS_MINUS_ONE = -1;
#else
inline constexpr int EXIT_STATUS_MINUS_ONE = 255;
#endif

inline constexpr uint32_t TICK_MS = 1000;

// Where a start-up takes its settings from.
enum class plugin_settings {
    built_in,  // every ini load fails, unless the test scripts another
    ini_file,  // the test gives the file (fake_ini_set), or an empty one is read
};

class plugin_test : public ::testing::Test {
protected:
    explicit plugin_test(plugin_settings settings = plugin_settings::built_in) : settings_(settings) {}

    void SetUp() override {
        // The death tests run their statement in a fresh process of this
        // program, which is the only style that copes with the worker thread.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (settings_ == plugin_settings::built_in) fake_ini_fail_load();
    }
    void TearDown() override {
        EXPECT_THAT(fake_misuses(), ::testing::IsEmpty());
        EXPECT_EQ(fake_ini_open_count(), 0) << "an ini handle was left open";
    }

    // Starts the plug-in and waits until its worker runs the event loop.
    static void start_plugin() {
        ASSERT_EQ(mox_token_bucket_init(), 0);
        ASSERT_TRUE(fake_wait_for_event_loop()) << fake_journal_tail(20);
    }

    // Starts the plug-in with these settings in place of the built-in ones,
    // applied after the settings stage and before the buckets go live (at
    // each mutex creation, on the worker: the same settings again change
    // nothing).
    static void start_plugin_with(int32_t tps0, int32_t max0, int32_t tps1, int32_t max1) {
        const token_bucket_settings settings = {{{tps0, max0}, {tps1, max1}}};
        fake_on_call("th_mutex_init",
                     [=](const fake_call&) { token_bucket_apply_settings(settings); });
        start_plugin();
    }

    // One second of the worker's clock: the refill tick falls due.
    static void tick(int count = 1) {
        for (int i = 0; i < count; ++i) ASSERT_GE(fake_advance_time(TICK_MS), 1) << "no tick ran";
    }

private:
    plugin_settings settings_;
};

// What a visit of the table handed over, by bucket type: the figures, or
// nothing for a table that is not active.
inline std::vector<std::optional<token_bucket_figures>> visited_figures() {
    static std::vector<std::optional<token_bucket_figures>> seen;
    seen.clear();
    token_bucket_visit([](int, const token_bucket_figures* figures) {
        seen.push_back(figures ? std::optional<token_bucket_figures>(*figures) : std::nullopt);
    });
    return seen;
}

// Whether the table is active, as its visit judges it.
inline bool table_active() {
    const std::vector<std::optional<token_bucket_figures>> figures = visited_figures();
    return !figures.empty() && figures.front().has_value();
}

// The lock of bucket `type`: the table creates them in type order (the
// start-up test holds it to that), so this is the handle that the
// type + 1-th th_mutex_init left; null when there is none.
inline th_mutex_t bucket_mutex(int type) {
    const std::vector<fake_call> inits = fake_calls("th_mutex_init");
    if (static_cast<size_t>(type) >= inits.size()) return nullptr;
    return const_cast<void*>(inits[static_cast<size_t>(type)].handle_left);
}

// An agent root that `path_template` ("@/...") resolves under to a path of
// `length` bytes.
inline std::string agent_root_resolving_to(const std::string& path_template, size_t length) {
    const std::string below_root = path_template.substr(1);
    return "/" + std::string(length - below_root.size() - 1, 'r');
}

// How a path of the plug-in's came through the path service into its
// buffer and on to the service that uses it: whole when it fits; when not,
// refused by the service, and nothing passed on rather than a cut path.
inline void expect_whole_or_not_at_all(const fake_call& transform, const std::string& passed_on,
                                       const std::string& resolved, bool fits) {
    if (fits) {
        EXPECT_EQ(transform.result, 0);
        EXPECT_EQ(passed_on, resolved);
    } else {
        EXPECT_EQ(transform.result, -1) << "the service wrote past the buffer it was given";
        EXPECT_EQ(passed_on, "");
    }
}

// What a delivery said and sent, in order, one line per record, leaving out
// the mutex calls (the lock tests look at those): "log <level> <message>",
// "status <tag> <text>" and "reply <code> <text> <length>", newlines shown
// as \n.
inline std::vector<std::string> ipc_outline(const fake_ipc_answer& answer) {
    std::vector<std::string> lines;
    for (const fake_call& call : answer.records) {
        if (call.name == "th_mutex_lock" || call.name == "th_mutex_unlock") continue;
        if (call.name == "error_output") {
            lines.push_back("log " + std::to_string(call.level) + " " + fake_shown(call.message));
        } else if (call.name == "status_output") {
            lines.push_back("status " + call.tag + " " + fake_shown(call.text));
        } else if (call.name == "zem_ipc_response") {
            lines.push_back("reply " + std::to_string(call.code) + " " + fake_shown(call.reply_text) + " " +
                            std::to_string(call.length));
        } else {
            lines.push_back(fake_describe(call));
        }
    }
    return lines;
}

#endif
