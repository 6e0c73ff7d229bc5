// The dev host's watchdog over a registry file whose times the test sets:
// one warning when a module turns silent, none while it stays silent, word
// when it beats again, and a new warning when it falls silent once more.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "liveness_file.h"
#include "liveness_test_support.h"
#include "liveness_watch.h"

namespace {

constexpr int64_t NOW = 1766440000000;

class liveness_watch : public ::testing::Test {
protected:
    void SetUp() override { path_ = registry_path(use_fresh_agent_root()).string(); }

    void write(const std::vector<liveness_record>& records) const {
        std::string error;
        ASSERT_TRUE(liveness_write(path_, records, &error)) << error;
    }

    std::string report(int64_t now_ms, int64_t scale = 1) const {
        ::testing::internal::CaptureStdout();
        liveness_watch_report("> ", path_, now_ms, scale);
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string path_;
};

TEST_F(liveness_watch, warns_once_per_silence_and_says_when_a_module_beats_again) {
    write({{"token_bucket", 180, NOW, 1}, {"quiet", 10, NOW, 2}});
    EXPECT_EQ(report(NOW + 10000),
              "> liveness: token_bucket alive, last beat 10 s ago (budget 180 s)\n"
              "> liveness: quiet alive, last beat 10 s ago (budget 10 s)\n");
    EXPECT_EQ(report(NOW + 10001),
              "> liveness: token_bucket alive, last beat 10 s ago (budget 180 s)\n"
              "> liveness: quiet silent, last beat 11 s ago (budget 10 s)\n"
              "> watchdog: quiet silent for 11 s (budget 10 s)\n");
    EXPECT_EQ(report(NOW + 60000),
              "> liveness: token_bucket alive, last beat 60 s ago (budget 180 s)\n"
              "> liveness: quiet silent, last beat 60 s ago (budget 10 s)\n");

    write({{"token_bucket", 180, NOW + 60000, 1}, {"quiet", 10, NOW + 60000, 2}});
    EXPECT_EQ(report(NOW + 61000),
              "> liveness: token_bucket alive, last beat 1 s ago (budget 180 s)\n"
              "> liveness: quiet alive, last beat 1 s ago (budget 10 s)\n"
              "> watchdog: quiet beats again\n");
    EXPECT_EQ(report(NOW + 75000),
              "> liveness: token_bucket alive, last beat 15 s ago (budget 180 s)\n"
              "> liveness: quiet silent, last beat 15 s ago (budget 10 s)\n"
              "> watchdog: quiet silent for 15 s (budget 10 s)\n");
}

TEST_F(liveness_watch, on_the_scaled_clock_shows_and_judges_scaled_seconds) {
    write({{"token_bucket", 180, NOW, 1}});
    EXPECT_EQ(report(NOW + 1500, 100),
              "> liveness: token_bucket alive, last beat 150 s ago (budget 180 s)\n");
    EXPECT_EQ(report(NOW + 1801, 100),
              "> liveness: token_bucket silent, last beat 181 s ago (budget 180 s)\n"
              "> watchdog: token_bucket silent for 181 s (budget 180 s)\n");
}

TEST_F(liveness_watch, says_when_there_is_nothing_to_watch_or_the_file_does_not_read) {
    EXPECT_EQ(report(NOW), "> liveness: no module registered in " + path_ + "\n");
    write({});
    EXPECT_EQ(report(NOW), "> liveness: no module registered in " + path_ + "\n");
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("token_bucket 180\n", file);
    std::fclose(file);
    EXPECT_EQ(report(NOW), "> liveness: " + path_ + ": line 1 is not a record\n");
}

}  // namespace
