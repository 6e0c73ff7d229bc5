// tbctl count follows the module's log after the agent's reply: a FIFO or a
// device in its place must neither hold the command past its time in the
// log's open nor be read without end, and is refused as the agent refuses
// it.
#include <string>

#include <gtest/gtest.h>

#include "count_record.h"
#include "hostile_layout.h"
#include "scratch_root.h"

namespace {

enum class planted { fifo, zero_device, link_to_dev_zero };

struct log_case {
    const char* name;
    planted what;
    const char* problem;
};

void PrintTo(const log_case& c, std::ostream* out) { *out << c.name; }

class hostile_log : public ::testing::TestWithParam<log_case> {
protected:
    void SetUp() override {
        root_ = make_scratch_root(fs::current_path() / "scratch", "tbctl", {"var/log/agent"});
        ASSERT_FALSE(root_.empty());
        log_ = root_ / "var" / "log" / "agent" / "token_bucket.log";
    }
    void TearDown() override { remove_scratch(root_); }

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

}  // namespace
