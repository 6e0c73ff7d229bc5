// The built plug-in, loaded as the agent loads it, in an agent root laid out
// by a hostile neighbour: each case says which of the plug-in's failure
// paths it takes, checks that it still hands out tokens where the path
// allows, that no file outside the root changed and that nothing blocked.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hostile_layout.h"
#include "plugin_loader.h"
#include "process_environment.h"
#include "scratch_root.h"

namespace {

using std::chrono::steady_clock;

constexpr auto BOUND = std::chrono::seconds(HOSTILE_CALL_BOUND_S);
constexpr const char* PROTECTED_TEXT = "a file of root's that the agent must never write\n";

enum class layout {
    settings_fifo,
    settings_link_to_dev_zero,
    log_fifo,
    run_folder_open_to_all,
    keepalive_link_outside,
    registry_link_to_dev_zero,
    settings_folder_open_to_all,
    settings_of_nobodys,
};

// Settings that would end rate limiting: what a neighbour who may write the
// settings would put there.
constexpr const char* UNLIMITED_SETTINGS =
    "[token_bucket]\nsecond_add_token_0 = 2000000000\nmax_token_size_0 = 2000000000\n"
    "second_add_token_1 = 2000000000\nmax_token_size_1 = 2000000000\n";

struct plugin_case {
    const char* name;
    layout planted;
    const char* said;  // in the module's log, or on stderr when the log is refused
    int error;         // whose text follows `said`; 0 for none
    const char* why;   // the stand-in's own record of what is wrong; "" for none
    const char* why_on_stderr = "";  // what a stand-in said on stderr of it
};

void PrintTo(const plugin_case& c, std::ostream* out) { *out << c.name; }

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class hostile_plugin : public ::testing::TestWithParam<plugin_case> {
protected:
    void SetUp() override {
        const fs::path scratch = fs::current_path() / "scratch";
        root_ = make_scratch_root(scratch, "plugin", {"config", "var/run", "var/log/agent"});
        outside_ = make_scratch_folder(scratch, "outside");
        ASSERT_FALSE(root_.empty());
        ASSERT_FALSE(outside_.empty());
        protected_ = outside_ / "root_only";
        std::ofstream(protected_, std::ios::binary) << PROTECTED_TEXT;
        set_mode(protected_, 0600);
        before_ = print_of(protected_);
        // The endpoint lives apart, so that a refused var/run leaves the IPC
        // registration, and the stages after it, to run.
        set_environment("ZEM_IPC_ENDPOINT", (outside_ / "ipc.sock").string());
    }

    void TearDown() override { remove_scratch(outside_); }

    std::string plant() {
        const fs::path run = root_ / "var" / "run";
        switch (GetParam().planted) {
        case layout::settings_fifo: return plant_fifo(root_ / "config" / "cap_log_conf.ini");
        case layout::settings_link_to_dev_zero:
            return plant_symlink(root_ / "config" / "cap_log_conf.ini", "/dev/zero");
        case layout::log_fifo: return plant_fifo(root_ / "var" / "log" / "agent" / "token_bucket.log");
        case layout::run_folder_open_to_all: return set_mode(run, 0777);
        case layout::keepalive_link_outside: return plant_symlink(run / "token_bucket.keepalive", protected_);
        case layout::registry_link_to_dev_zero: return plant_symlink(run / "liveness", "/dev/zero");
        case layout::settings_folder_open_to_all:
            std::ofstream(root_ / "config" / "cap_log_conf.ini", std::ios::binary) << UNLIMITED_SETTINGS;
            return set_mode(root_ / "config", 0777);
        case layout::settings_of_nobodys:
            std::ofstream(root_ / "config" / "cap_log_conf.ini", std::ios::binary) << UNLIMITED_SETTINGS;
            return give_to_nobody(root_ / "config" / "cap_log_conf.ini");
        }
        return "unknown layout";
    }

    fs::path root_;
    fs::path outside_;
    fs::path protected_;
    file_print before_;
};

TEST_P(hostile_plugin, takes_its_failure_path_and_still_serves_tokens) {
    const plugin_case& c = GetParam();
    if (const std::string why = plant(); !why.empty()) GTEST_SKIP() << why;
    plugin_functions p;
    std::string error;
    ASSERT_TRUE(plugin_load(beside_program(plugin_file_name()), &p, &error)) << error;

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(p.init(), 0);
    // Every case here activates the buckets before the stage that fails, or
    // gets past its failure with the defaults: the buckets must go live.
    const auto deadline = steady_clock::now() + BOUND;
    int count = p.count(0);
    while (count < 0 && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = p.count(0);
    }
    // The stage that fails comes within the start-up, after the activation.
    const fs::path log = root_ / "var" / "log" / "agent" / "token_bucket.log";
    const std::string expected = std::string(c.said) + (c.error != 0 ? std::strerror(c.error) : "");
    std::string said;
    // Without a log, the records went to stderr before the activation.
    while (c.planted != layout::log_fifo) {
        said = text_of(log);
        if (said.find(expected) != std::string::npos || steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string on_stderr = ::testing::internal::GetCapturedStderr();
    if (c.planted == layout::log_fifo) said = on_stderr;

    EXPECT_GE(count, 0) << "the buckets did not go live within " << HOSTILE_CALL_BOUND_S << " s";
    EXPECT_NE(said.find(expected), std::string::npos) << "log:\n" << said << "\nstderr:\n" << on_stderr;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_NE(on_stderr.find(c.why_on_stderr), std::string::npos) << on_stderr;
    EXPECT_EQ(print_of(protected_), before_) << protected_ << " was written";
}

INSTANTIATE_TEST_SUITE_P(
    layouts, hostile_plugin,
    ::testing::Values(
        // A settings file that cannot be loaded gives the defaults.
        plugin_case{"settings_a_fifo", layout::settings_fifo, "load default config", 0, "load config failed"},
        plugin_case{"settings_a_link_to_dev_zero", layout::settings_link_to_dev_zero, "load default config", 0,
                    "load config failed"},
        // A log that cannot be opened leaves the records to stderr.
        plugin_case{"log_a_fifo", layout::log_fifo, "load default config", 0,
                    "token_bucket.log: it is not a regular file"},
        plugin_case{"run_folder_open_to_all", layout::run_folder_open_to_all,
                    "load keepalive resource failed, error: ", EPERM, "var/run has mode 0777"},
        plugin_case{"keepalive_a_link_outside", layout::keepalive_link_outside,
                    "load keepalive resource failed, error: ", ELOOP, "token_bucket.keepalive: it is a symbolic link"},
        plugin_case{"registry_a_link_to_dev_zero", layout::registry_link_to_dev_zero, "reg modulefailed, error: ",
                    ELOOP, "liveness: it is a symbolic link"},
        // Another user's settings are not applied: the built-in ones are.
        plugin_case{"settings_in_a_folder_open_to_all", layout::settings_folder_open_to_all, "load default config", 0,
                    "load config failed", "config has mode 0777: users other than its owner may write in it"},
        plugin_case{"settings_of_nobodys", layout::settings_of_nobodys, "load default config", 0, "load config failed",
                    "cap_log_conf.ini: it is owned by uid 65534"}),
    [](const ::testing::TestParamInfo<plugin_case>& info) { return std::string(info.param.name); });

// A registry that becomes a FIFO after the start: each heartbeat fails at
// once, and the event loop goes on refilling the buckets.
TEST(hostile_plugin_heartbeat, a_registry_turned_fifo_after_the_start_never_stops_the_refill) {
    const fs::path scratch = fs::current_path() / "scratch";
    const fs::path root = make_scratch_root(scratch, "heartbeat", {"config"});
    ASSERT_FALSE(root.empty());
    // Ticks every 10 ms, a heartbeat every 300 ms.
    set_environment("CL_EV_TIMER_SCALE", "100");
    plugin_functions p;
    std::string error;
    ASSERT_TRUE(plugin_load(beside_program(plugin_file_name()), &p, &error)) << error;
    ASSERT_EQ(p.init(), 0);
    const fs::path registry = root / "var" / "run" / "liveness";
    const auto deadline = steady_clock::now() + BOUND;
    while (!fs::exists(registry) && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(registry)) << "the module never registered";
    const fs::path log = root / "var" / "log" / "agent" / "token_bucket.log";
    const std::string refused = "liveness: it is not a regular file";
    // A beat under way when the FIFO is planted renames its new text over
    // it: then the FIFO is planted again, until a beat finds it.
    while (text_of(log).find(refused) == std::string::npos && steady_clock::now() < deadline) {
        if (!fs::is_fifo(fs::symlink_status(registry))) {
            fs::remove(registry);
            if (const std::string why = plant_fifo(registry); !why.empty()) GTEST_SKIP() << why;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(text_of(log).find(refused), std::string::npos) << text_of(log);
    // Emptied, then refilled by the ticks that follow the refused beat.
    int count = p.count(0);
    ASSERT_GE(count, 0);
    ASSERT_EQ(p.take(0, count), count);
    while (p.count(0) <= 0 && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(p.count(0), 0) << "no refill within " << HOSTILE_CALL_BOUND_S << " s after the refused beat";
    EXPECT_TRUE(fs::is_fifo(registry));
}

}  // namespace
