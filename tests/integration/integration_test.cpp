// The built plug-in, loaded at run time with the agent's stand-in libraries:
// real worker, real event loop, real one-second ticks, real log file.
// Nothing here asserts how long anything takes: the test polls for each
// state with a generous deadline and checks only the order of what it sees.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cl_ev.h"
#include "cl_ev_stop.h"
#include "libipc_handler.h"
#include "plugin_loader.h"
#include "case_root.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr auto DEADLINE = std::chrono::seconds(60);
constexpr int NOT_READY = -101;
constexpr int INVALID_PARAM = -102;

using plugin = plugin_functions;

class loaded_plugin : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // "@" is <scratch>/bin, so the log lands in <scratch>/var/log/agent.
        // A death test's child works in the same one, and the parent reads
        // what the child wrote there.
        scratch_ = use_fresh_agent_root();
        ASSERT_FALSE(scratch_.empty());
    }

    // Loads the plug-in; null members on failure (after reporting it).
    static plugin load() {
        const std::string path = beside_program(plugin_file_name());
        std::string error;
        void* library = library_open(path, &error);
        EXPECT_NE(library, nullptr) << path << ": " << error;
        if (!library) return {};
        plugin p{};
        plugin_functions_of(library, &p);
        EXPECT_NE(p.init, nullptr);
        EXPECT_NE(p.take, nullptr);
        EXPECT_NE(p.count, nullptr);
        return p;
    }

    // Polls until `type`'s answer is at least `wanted`, noting every distinct
    // answer on the way; the last answer seen.
    static int poll_until_at_least(const plugin& p, int type, int wanted, std::vector<int>* seen) {
        const auto deadline = steady_clock::now() + DEADLINE;
        int answer = p.count(type);
        for (;;) {
            if (seen->empty() || seen->back() != answer) seen->push_back(answer);
            if (answer >= wanted || steady_clock::now() >= deadline) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            answer = p.count(type);
        }
    }

    std::vector<std::string> log_lines() const {
        std::ifstream in(scratch_ / "var" / "log" / "agent" / "token_bucket.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The index of the first record of this level with exactly this text.
    static long find_record(const std::vector<std::string>& lines, int level, const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::optional<log_record> record = parse_record(lines[i]);
            if (record && record->level == level && record->text == text) return static_cast<long>(i);
        }
        return -1;
    }

    struct log_record {
        int level;
        std::string text;
    };

    // "<date> <time> [<level>] [<thread>] <file>:<line> <text>", the file a
    // bare name; nothing for a line of another form.
    static std::optional<log_record> parse_record(const std::string& line) {
        std::istringstream in(line);
        std::string date, time, level, thread, site;
        if (!(in >> date >> time >> level >> thread >> site)) return std::nullopt;
        auto bracketed_number = [](const std::string& field) {
            return field.size() > 2 && field.front() == '[' && field.back() == ']' &&
                   field.find_first_not_of("0123456789", 1) == field.size() - 1;
        };
        if (!bracketed_number(level) || !bracketed_number(thread)) return std::nullopt;
        const size_t colon = site.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == site.size() ||
            site.find_first_of("/\\") != std::string::npos ||
            site.find_first_not_of("0123456789", colon + 1) != std::string::npos)
            return std::nullopt;
        const std::streamoff end_of_site = in.tellg();
        if (end_of_site < 0 || static_cast<size_t>(end_of_site) >= line.size() ||
            line[static_cast<size_t>(end_of_site)] != ' ')
            return std::nullopt;
        return log_record{std::stoi(level.substr(1)), line.substr(static_cast<size_t>(end_of_site) + 1)};
    }

    static std::string joined(const std::vector<std::string>& lines) {
        std::ostringstream out;
        for (const std::string& line : lines) out << line << '\n';
        return out.str();
    }

    // True when `seen` only moves forward along `chain`.
    static bool follows(const std::vector<int>& seen, const std::vector<int>& chain) {
        size_t at = 0;
        for (int answer : seen) {
            const auto it = std::find(chain.begin() + static_cast<long>(at), chain.end(), answer);
            if (it == chain.end()) return false;
            at = static_cast<size_t>(it - chain.begin());
        }
        return true;
    }

    static std::string text_of(const std::vector<int>& values) {
        std::string out;
        for (int v : values) out += std::to_string(v) + " ";
        return out;
    }

    fs::path scratch_;
};

TEST_F(loaded_plugin, starts_goes_live_refills_with_real_ticks_and_logs) {
    const plugin p = load();
    ASSERT_NE(p.count, nullptr);
    EXPECT_EQ(p.count(0), NOT_READY);
    EXPECT_EQ(p.take(1, 1), NOT_READY);
    EXPECT_EQ(p.take(2, 1), INVALID_PARAM);
    EXPECT_EQ(p.count(-1), INVALID_PARAM);

    ASSERT_EQ(p.init(), 0);
    std::vector<int> seen0;
    // Not ready, then empty until the first tick, then 100, then full at 200.
    EXPECT_EQ(poll_until_at_least(p, 0, 200, &seen0), 200) << text_of(seen0);
    EXPECT_TRUE(follows(seen0, {NOT_READY, 0, 100, 200})) << text_of(seen0);
    std::vector<int> seen1;
    EXPECT_GE(poll_until_at_least(p, 1, 51200, &seen1), 51200);
    EXPECT_TRUE(follows(seen1, {0, 25600, 51200, 76800, 102400, 128000, 131027})) << text_of(seen1);

    // A bucket holding its capacity hands it all out at once, and no more.
    EXPECT_EQ(p.take(0, 201), 0);
    const auto before_take = steady_clock::now();
    EXPECT_EQ(p.take(0, 200), 200);
    const int after = p.count(0);
    // Ticks come a second apart: a second tick in between needs a stall.
    if (steady_clock::now() - before_take < std::chrono::seconds(1)) {
        EXPECT_TRUE(after == 0 || after == 100) << after;
    } else {
        EXPECT_EQ(after % 100, 0) << after;
    }
    EXPECT_EQ(p.take(2, 1), INVALID_PARAM);

    const std::vector<std::string> lines = log_lines();
    EXPECT_GE(find_record(lines, 2, "load default config"), 0) << joined(lines);
    EXPECT_EQ(find_record(lines, 0, "token_bucket mutex init failed"), -1) << joined(lines);
    EXPECT_EQ(find_record(lines, 1, "token_bucket module will exit"), -1) << joined(lines);
}

TEST_F(loaded_plugin, ends_the_process_with_1_once_the_host_stops_the_event_loops) {
    EXPECT_EXIT(
        {
            const plugin p = load();
            if (p.init && p.init() == 0) {
                std::vector<int> seen;
                if (poll_until_at_least(p, 0, 0, &seen) >= 0) cl_event_loop_stop_all();
            }
            // The worker ends the process; this only bounds how long that may
            // take before the death test reports that nothing died.
            std::this_thread::sleep_for(DEADLINE);
        },
        ::testing::ExitedWithCode(1), "");

    const std::vector<std::string> lines = log_lines();
    const long defaults = find_record(lines, 2, "load default config");
    const long exiting = find_record(lines, 1, "token_bucket module will exit");
    EXPECT_GE(defaults, 0) << joined(lines);
    EXPECT_GT(exiting, defaults) << joined(lines);
    EXPECT_EQ(exiting, static_cast<long>(lines.size()) - 1) << "the exit notice is the last record";
}

TEST_F(loaded_plugin, hands_the_registry_its_own_default_handler_in_the_first_slot) {
    const plugin p = load();
    ASSERT_NE(p.init, nullptr);
    // The stand-in registry, already loaded as the plug-in's dependency: the
    // same copy the plug-in registers with.
    std::string error;
    void* registry = library_open(beside_program(TB_IPC_HANDLER_FILE_NAME), &error);
    ASSERT_NE(registry, nullptr) << error;
    using registered_ops_fn = int (*)(const char*, ipc_handler_ops*);
    const auto registered_ops =
        reinterpret_cast<registered_ops_fn>(library_export(registry, "ipc_registered_ops"));
    ASSERT_NE(registered_ops, nullptr);
    void* const default_handler = library_export(registry, "handle_zem_status_change_default");
    ASSERT_NE(default_handler, nullptr);

    ASSERT_EQ(p.init(), 0);
    std::vector<int> seen;
    ASSERT_GE(poll_until_at_least(p, 0, 0, &seen), 0) << text_of(seen);
    ipc_handler_ops ops{};
    ASSERT_EQ(registered_ops("tk_hdl", &ops), 0);
    // An import thunk of the plug-in would reach the same code when called,
    // but is not the address the registry knows as its own.
    EXPECT_EQ(reinterpret_cast<void*>(ops.status_change), default_handler);
    EXPECT_NE(ops.print_status, nullptr);
    EXPECT_NE(ops.on_request, nullptr);
    EXPECT_EQ(ops.reserved, nullptr);
}

}  // namespace
