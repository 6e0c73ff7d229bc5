// The round trip: the dev host records its modules' bursty takes, tbctl
// replay replays the trace with the dev host's settings and the tick at
// phase 0, and the two must give the very same granted and refused counts
// per bucket: the replay runs the plug-in's own table, and the trace places
// each take on the side of each tick where the plug-in met it.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <system_error>

#include "process_environment.h"
#include "scratch_root.h"
#include "tbctl_run.h"
#include "timer_scale.h"

namespace {

class replay_round_trip : public testing::Test {
protected:
    void SetUp() override {
        root_ = make_scratch_root(temporary_folder(), "tbctl_replay_round_trip", {"config"});
        ASSERT_FALSE(root_.empty());
        settings_ = root_ / "config" / "cap_log_conf.ini";
        std::error_code error;
        std::filesystem::copy_file(TBCTL_REPLAY_SETTINGS, settings_, error);
        ASSERT_FALSE(error) << error.message();
        using std::filesystem::perms;
        // The agent takes settings that only their owner may write.
        std::filesystem::permissions(settings_, perms::owner_read | perms::owner_write | perms::group_read |
                                                    perms::others_read, error);
        ASSERT_FALSE(error) << error.message();
    }
    void TearDown() override { remove_scratch(root_); }

    std::filesystem::path root_;
    std::filesystem::path settings_;
};

TEST_F(replay_round_trip, of_the_dev_hosts_recording_gives_its_very_counts) {
    const std::string trace = (root_ / "trace.csv").string();
    // The test clock makes the ticks come four times a second, for more
    // ticks in a short run.
    set_environment(TIMER_SCALE_SETTING, "4");
    std::string out;
    std::string err;
    const int dev_host_status = run_child_output(DEV_HOST_PROGRAM,
                                                 {"--duration", "3", "--modules", "2", "--rate0", "200", "--burst0", "60",
                                                  "--rate1", "6000", "--burst1", "1500", "--record", trace},
                                                 &out, &err);
    set_environment(TIMER_SCALE_SETTING, "");
    out = with_plain_line_ends(out);
    ASSERT_EQ(dev_host_status, 1) << "the dev host did not end as it does, with 1:\n" << out << err;
    std::smatch told;
    ASSERT_TRUE(std::regex_search(out, told,
                                  std::regex("recorded ([0-9]+) takes in [^\n]+, over ([0-9]+) refill ticks: bucket 0 "
                                             "granted ([0-9]+), refused ([0-9]+); bucket 1 granted ([0-9]+), refused "
                                             "([0-9]+)\n")))
        << "no line of what the plug-in answered the recorded takes:\n" << out;
    ASSERT_GE(std::stol(told[2]), 4) << "only " << told[2] << " ticks came: the run shows too little";
    const long dev_host_granted[2] = {std::stol(told[3]), std::stol(told[5])};
    const long dev_host_refused[2] = {std::stol(told[4]), std::stol(told[6])};

    const tbctl_result replay = run_tbctl({"replay", trace, "--settings", settings_.string(), "--phase", "0", "--json"});
    ASSERT_EQ(replay.status, 0) << replay;
    int seen = 0;
    for (const std::string& line : json_lines_of(replay.out)) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || record["record"] != "bucket") continue;
        SCOPED_TRACE(line);
        const int bucket = record["bucket"];
        ASSERT_TRUE(bucket == 0 || bucket == 1);
        const long granted = record["granted"];
        const long refused = record["refused"];
        EXPECT_EQ(granted, dev_host_granted[bucket]) << "bucket " << bucket << ": the replay differs from the dev host";
        EXPECT_EQ(refused, dev_host_refused[bucket]) << "bucket " << bucket << ": the replay differs from the dev host";
        // Bursts beyond each bucket's refill: both counts tell.
        EXPECT_GT(granted, 0) << "bucket " << bucket << ": the run shows nothing";
        EXPECT_GT(refused, 0) << "bucket " << bucket << ": the run shows nothing";
        ++seen;
    }
    EXPECT_EQ(seen, 2) << "not one bucket record each:\n" << replay;
}

}  // namespace
