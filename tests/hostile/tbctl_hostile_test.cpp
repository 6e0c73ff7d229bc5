// What tbctl reads of the agent's files, in a root laid out by a hostile
// neighbour. tbctl count follows the module's log after the agent's reply:
// a FIFO or a device in its place must neither hold the command past its
// time in the log's open nor be read without end, and is refused as the
// agent refuses it. tbctl alive and count read the registry and the log
// through the agent's folder rule: what another user could have written
// there is refused with status 3 and the folder's fault, never reported as
// the agent's word.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent_liveness_file.h"
#include "agent_path.h"
#include "alive_command.h"
#include "count_command.h"
#include "hostile_layout.h"
#include "hostile_pid.h"
#include "os_clock.h"
#include "scratch_root.h"

namespace {

enum class planted { fifo, zero_device, link_to_dev_zero };

struct log_case {
    const char* name;
    planted what;
    const char* problem;
};

void PrintTo(const log_case& c, std::ostream* out) { *out << c.name; }

// Makes var/log/agent but no log file, so that plant() can put the FIFO, device or link exactly
// where the log would be.
class hostile_log : public ::testing::TestWithParam<log_case> {
protected:
    void SetUp() override {
        root_ = make_scratch_root(fs::current_path() / "scratch", "tbctl", {"var/log/agent"});
        ASSERT_FALSE(root_.empty());
        log_ = root_ / "var" / "log" / "agent" / "token_bucket.log";
    }
    void TearDown() override { remove_scratch(root_); }

    // Returns an empty string once planted, or the reason this system cannot make such a file,
    // which the test then skips with.
    std::string plant() const {
        switch (GetParam().what) {
        case planted::fifo: return plant_fifo(log_);
        case planted::zero_device: return plant_zero_device(log_);
        case planted::link_to_dev_zero: return plant_symlink(log_, "/dev/zero");
        }
        return "unknown plant";
    }

    fs::path root_;
    fs::path log_;
};

TEST_P(hostile_log, is_refused_at_once_with_its_reason) {
    if (const std::string why = plant(); !why.empty()) GTEST_SKIP() << why;
    log_follow follow;
    log_search search = log_search::found;
    std::string problem;
    EXPECT_TRUE(returns_within_bound([&] {
        log_follow_start(&follow, log_.string());
        count_record found;
        search = log_follow_find_count(&follow, &found);
        problem = follow.tail.problem;
        log_follow_end(&follow);
    }));
    EXPECT_EQ(search, log_search::refused);
    EXPECT_EQ(problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(
    planted_logs, hostile_log,
    ::testing::Values(log_case{"a_fifo", planted::fifo, "it is not a regular file"},
                      log_case{"a_zero_device", planted::zero_device, "it is not a regular file"},
                      log_case{"a_link_to_dev_zero", planted::link_to_dev_zero, "it is a symbolic link"}),
    [](const ::testing::TestParamInfo<log_case>& info) { return std::string(info.param.name); });

// ---- forged records in places that another user can write

enum class forgery {
    run_folder_nobodys,       // var/run owned by nobody, who writes the registry
    var_nobodys,              // var/ owned by nobody, who made var/run and the registry
    run_folder_open_to_all,   // var/run 0777: anyone may have put the registry there
    registry_nobodys,         // var/run the agent's (0755), the registry nobody's
    log_folder_nobodys,       // var/log/agent owned by nobody, who writes the log
    var_log_nobodys,          // var/log owned by nobody, who made var/log/agent and the log
    log_writable_by_all,      // the log 0666 in the agent's folder
};

struct forged_case {
    const char* name;
    forgery layout;
    bool registry;      // else the log
    const char* shown;  // the folder or file named, under the root
    const char* fault;  // what is said of it
};

void PrintTo(const forged_case& c, std::ostream* out) { *out << c.name; }

constexpr const char* FORGED_REQUEST = "2026-12-25 04:00:00.000 [2] [5] ipc_control.cpp:1 recv a ipc req, cmd: 2\n";
constexpr const char* FORGED_COUNT = "2026-12-25 04:00:00.000 [3] [5] ipc_control.cpp:2 curr token num : 424242\n";

class forged_files : public ::testing::TestWithParam<forged_case> {
protected:
    void SetUp() override {
        root_ = make_scratch_root(fs::current_path() / "scratch", "forged");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { remove_scratch(root_); }

    // The record of a live agent for as long as the test runs: this process.
    static std::string forged_registry() {
        return std::string("token_bucket 180 ") + std::to_string(wall_clock_ms()) + " " +
               std::to_string(this_process_id()) + "\n";
    }

    std::string plant() {
        const fs::path var = root_ / "var";
        const fs::path run = var / "run";
        const fs::path log_folder = var / "log" / "agent";
        const auto write = [](const fs::path& path, const std::string& text) {
            std::ofstream(path, std::ios::binary) << text;
        };
        switch (GetParam().layout) {
        case forgery::run_folder_nobodys:
        case forgery::var_nobodys:
        case forgery::run_folder_open_to_all:
        case forgery::registry_nobodys: {
            fs::create_directories(run);
            set_mode(run, GetParam().layout == forgery::run_folder_open_to_all ? 0777 : 0755);
            write(run / "liveness", forged_registry());
            if (GetParam().layout == forgery::run_folder_open_to_all) return "";
            if (std::string why = give_to_nobody(run / "liveness"); !why.empty()) return why;
            if (GetParam().layout == forgery::registry_nobodys) return "";
            if (std::string why = give_to_nobody(run); !why.empty()) return why;
            return GetParam().layout == forgery::var_nobodys ? give_to_nobody(var) : "";
        }
        case forgery::log_folder_nobodys:
        case forgery::var_log_nobodys:
        case forgery::log_writable_by_all: {
            fs::create_directories(log_folder);
            set_mode(log_folder, 0755);
            write(log_folder / "token_bucket.log", "");
            if (GetParam().layout == forgery::log_writable_by_all) return set_mode(log_folder / "token_bucket.log", 0666);
            if (std::string why = give_to_nobody(log_folder / "token_bucket.log"); !why.empty()) return why;
            if (std::string why = give_to_nobody(log_folder); !why.empty()) return why;
            return GetParam().layout == forgery::var_log_nobodys ? give_to_nobody(var / "log") : "";
        }
        }
        return "unknown layout";
    }

    fs::path root_;
};

TEST_P(forged_files, are_refused_with_status_3_and_the_fault) {
    const forged_case& c = GetParam();
    if (const std::string why = plant(); !why.empty()) GTEST_SKIP() << why;
    const std::string bin = (root_ / "bin").string();
    command_output output;
    if (c.registry) {
        output = report_alive(liveness_check(bin, wall_clock_ms()), false);
    } else {
        // The forged request and count land in the log after the follower
        // noted its end, as the agent's own records would.
        const std::string path = module_log_path_for_root(bin);
        log_follow follow;
        log_follow_start(&follow, path);
        std::ofstream(root_ / "var" / "log" / "agent" / "token_bucket.log", std::ios::binary | std::ios::app)
            << FORGED_REQUEST << FORGED_COUNT;
        count_lookup lookup;
        lookup.log_path = path;
        lookup.search = log_follow_find_count(&follow, &lookup.record);
        lookup.problem = follow.tail.problem;
        log_follow_end(&follow);
        reply_answer ack;
        ack.text = "recv_succ";
        report_context context;
        output = report_count(context, "1", ack, lookup);
    }
    EXPECT_EQ(output.status, EXIT_NO_ANSWER) << output.out << output.err;
    EXPECT_EQ(output.out.find("alive"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("424242"), std::string::npos) << output.out;
    EXPECT_NE(output.err.find(std::string(c.shown) + " " + c.fault), std::string::npos) << output.err;
}

INSTANTIATE_TEST_SUITE_P(
    layouts, forged_files,
    ::testing::Values(
        forged_case{"registry_in_a_run_folder_of_nobodys", forgery::run_folder_nobodys, true, "var/run",
                    "is owned by uid 65534, neither this user"},
        forged_case{"registry_below_a_var_of_nobodys", forgery::var_nobodys, true, "var",
                    "is owned by uid 65534, neither this user"},
        forged_case{"registry_in_a_run_folder_open_to_all", forgery::run_folder_open_to_all, true, "var/run",
                    "has mode 0777: users other than its owner may write in it"},
        forged_case{"registry_of_nobodys_in_the_agents_run_folder", forgery::registry_nobodys, true, "liveness:",
                    "it is owned by uid 65534, neither this user"},
        forged_case{"log_in_a_log_folder_of_nobodys", forgery::log_folder_nobodys, false, "var/log/agent",
                    "is owned by uid 65534, neither this user"},
        forged_case{"log_below_a_var_log_of_nobodys", forgery::var_log_nobodys, false, "var/log",
                    "is owned by uid 65534, neither this user"},
        forged_case{"log_writable_by_all", forgery::log_writable_by_all, false, "token_bucket.log:",
                    "it has mode 0666: users other than its owner may write it"}),
    [](const ::testing::TestParamInfo<forged_case>& info) { return std::string(info.param.name); });

// ---- a dead agent whose pid another process was given

struct reused_case {
    const char* name;
    bool by_nobody;  // the process that gets the pid runs as nobody
};

void PrintTo(const reused_case& c, std::ostream* out) { *out << c.name; }

// What the scenario in its namespace found, as its exit status.
enum reused_result : int { GONE = 0, NOT_REGISTERED = 10, NOT_HELD = 11, NOT_GONE = 12, NOT_REFUSED = 13 };

class reused_pid : public ::testing::TestWithParam<reused_case> {
protected:
    void SetUp() override {
        root_ = make_scratch_root(fs::current_path() / "scratch", "reused");
        ASSERT_FALSE(root_.empty());
    }
    void TearDown() override { remove_scratch(root_); }

    fs::path root_;
};

// The agent registers, is killed, and its pid goes to a process that only
// sleeps: the registry's record is of a process that has ended, however
// fresh its beat, and nothing the new process can do makes it alive.
TEST_P(reused_pid, is_gone_not_alive) {
    const std::string bin = (root_ / "bin").string();
    const bool by_nobody = GetParam().by_nobody;
    int result = -1;
    const std::string why = in_a_pid_namespace_of_its_own(
        [&bin, by_nobody] {
            const int64_t agent = registered_then_killed();
            if (agent <= 0) return static_cast<int>(NOT_REGISTERED);
            if (hold_pid(agent, by_nobody) != agent) return static_cast<int>(NOT_HELD);
            const liveness_outcome outcome = liveness_check(bin, wall_clock_ms());
            const command_output output = report_alive(outcome, false);
            std::fputs(output.out.c_str(), stderr);
            if (outcome.modules.size() != 1 || outcome.modules[0].pid != agent ||
                outcome.modules[0].state != liveness_state::gone) {
                return static_cast<int>(NOT_GONE);
            }
            return static_cast<int>(output.status == EXIT_NEGATIVE ? GONE : NOT_REFUSED);
        },
        &result);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(result, GONE) << "10: not registered, 11: the pid not handed on, 12: not gone, 13: exit not 1";
}

INSTANTIATE_TEST_SUITE_P(holders, reused_pid,
                         ::testing::Values(reused_case{"by_a_process_of_roots", false},
                                           reused_case{"by_a_process_of_nobodys", true}),
                         [](const ::testing::TestParamInfo<reused_case>& info) { return std::string(info.param.name); });

}  // namespace
