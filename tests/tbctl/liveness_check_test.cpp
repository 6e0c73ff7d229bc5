// tbctl alive: the registry file as the base library writes it, judged from
// outside the agent, and the exit status and lines a monitor acts on.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <random>

#include "liveness_check.h"
#include "liveness_file.h"

namespace {

constexpr int64_t NOW_MS = 1'800'000'000'000;

std::string fresh_root() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Random, since another build may run the same test at the same time.
    const std::filesystem::path base = std::filesystem::path(testing::TempDir()) /
                                       (std::string("tbctl_") + info->name() + "_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "bin");
    return (base / "bin").string();
}

TEST(liveness_check, judges_each_module_of_the_file_by_its_own_budget) {
    const std::string root = fresh_root();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root),
                               {{"token_bucket", 180, NOW_MS - 12'000, 4242},
                                {"uploader", 5, NOW_MS - 5'001, 77},
                                {"scanner", 5, NOW_MS - 5'000, 78}},
                               &error))
        << error;
    const liveness_outcome outcome = liveness_check(root, NOW_MS);
    ASSERT_TRUE(outcome.readable) << outcome.error;
    ASSERT_EQ(outcome.modules.size(), 3u);
    EXPECT_TRUE(outcome.modules[0].alive);
    EXPECT_EQ(outcome.modules[0].silent_ms, 12'000);
    EXPECT_EQ(outcome.modules[0].budget_ms, 180'000);
    EXPECT_FALSE(outcome.modules[1].alive) << "a millisecond past its budget";
    EXPECT_TRUE(outcome.modules[2].alive) << "exactly at its budget";

    const command_output output = report_alive(outcome, false);
    EXPECT_EQ(output.status, EXIT_REPLY_CODE);
    EXPECT_EQ(output.out,
              "token_bucket: alive, last beat 12 s ago (budget 180 s, pid 4242)\n"
              "uploader: silent for 5 s, past its budget of 5 s (pid 77)\n"
              "scanner: alive, last beat 5 s ago (budget 5 s, pid 78)\n");
    EXPECT_EQ(output.err, "");
}

TEST(liveness_check, every_module_within_its_budget_exits_0) {
    const std::string root = fresh_root();
    std::string error;
    ASSERT_TRUE(liveness_write(liveness_registry_path_for_root(root), {{"token_bucket", 180, NOW_MS, 1}}, &error))
        << error;
    const command_output output = report_alive(liveness_check(root, NOW_MS), true);
    EXPECT_EQ(output.status, EXIT_REPLY_OK);
    const nlohmann::json value = nlohmann::json::parse(output.out, nullptr, false);
    EXPECT_EQ(value, (nlohmann::json{{"alive", true},
                                     {"modules",
                                      {{{"name", "token_bucket"},
                                        {"alive", true},
                                        {"silent_ms", 0},
                                        {"budget_ms", 180000},
                                        {"pid", 1}}}}}));
}

TEST(liveness_check, no_registry_is_no_module_and_exits_1) {
    const std::string root = fresh_root();
    const command_output output = report_alive(liveness_check(root, NOW_MS), false);
    EXPECT_EQ(output.status, EXIT_REPLY_CODE);
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("no module is registered in"), std::string::npos) << output.err;
    EXPECT_EQ(report_alive(liveness_check(root, NOW_MS), true).out, "{\"alive\":false,\"modules\":[]}\n");
}

TEST(liveness_check, a_registry_that_does_not_read_exits_3) {
    const std::string root = fresh_root();
    const std::string path = liveness_registry_path_for_root(root);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("token_bucket one-eighty\n", file);
        std::fclose(file);
    }
    const command_output output = report_alive(liveness_check(root, NOW_MS), false);
    EXPECT_EQ(output.status, EXIT_NO_ANSWER);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err.rfind("tbctl: cannot read the liveness registry: ", 0), 0u) << output.err;
    EXPECT_EQ(output.err.find('\n'), output.err.size() - 1) << "one line";
}

}  // namespace
