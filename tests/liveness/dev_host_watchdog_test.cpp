// The dev host's watchdog on a module whose process ended: a record of
// "stopped_module" with 20 seconds that names a process which has ended,
// and the dev host with the plug-in on the same agent root, the clock
// scaled 10 times. The stopped module is gone from its first report on,
// long before its 20 s (two real seconds) run out, while the plug-in's own
// heartbeat (every 3 real seconds) keeps "token_bucket" within its 180 s
// (18 real seconds, a wide margin on a slow machine). The dev host runs ten
// seconds, of which a loaded machine may spend several before the plug-in
// registers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_timer_scale.h"
#include "liveness_test_support.h"
#include "os_clock.h"
#include "plugin_loader.h"
#include "text_match.h"

namespace {

TEST(liveness, dev_host_watchdog_warns_once_of_a_module_whose_process_ended) {
    const std::filesystem::path root = use_fresh_agent_root();
    ASSERT_FALSE(root.empty());
    // The system gives the ended process's id to no other while this one
    // lives, so the record stays one of an ended process.
    const int64_t ended = ended_child_id();
    ASSERT_GE(ended, 0) << "no ended process to name";
    std::vector<liveness_record> records;
    std::string error;
    ASSERT_TRUE(liveness_read(registry_path(root).string(), &records, &error)) << error;
    records.push_back({"stopped_module", 20, wall_clock_ms(), ended});
    ASSERT_TRUE(liveness_write(registry_path(root).string(), records, &error)) << error;

    set_environment(TIMER_SCALE_SETTING, "10");
    const child_output run =
        run_program(beside_program(TB_DEV_HOST_FILE_NAME), {"--rate0", "0", "--rate1", "0", "--duration", "10"});
    SCOPED_TRACE("the dev host said:\n" + run.out + run.err);
    EXPECT_EQ(run.status, 1) << "not the plug-in's shutdown";

    const std::vector<std::string> warnings = all_matches(run.out, "watchdog: [^\\n]*");
    ASSERT_EQ(warnings.size(), 1u) << "not exactly one watchdog line";
    EXPECT_EQ(warnings[0], "watchdog: stopped_module gone: its process " + std::to_string(ended) + " has ended");
    // The first report that shows it calls it gone, within its budget as it is.
    const std::vector<std::string> shown = all_matches(run.out, "liveness: stopped_module [^\\n]*");
    ASSERT_FALSE(shown.empty()) << "stopped_module is never shown";
    EXPECT_TRUE(matches_whole(shown[0], "liveness: stopped_module gone, last beat [0-9]+ s ago \\(budget 20 s, pid " +
                                            std::to_string(ended) + " ended\\)"));
    EXPECT_FALSE(contains_match(run.out, "liveness: stopped_module (alive|silent)"))
        << "stopped_module, whose process ended, was judged by its beat alone";
    EXPECT_TRUE(contains_match(run.out, "liveness: token_bucket alive, last beat [0-9]+ s ago \\(budget 180 s\\)"))
        << "token_bucket is never shown alive";
    EXPECT_FALSE(contains_match(run.out, "liveness: token_bucket silent")) << "token_bucket, which beats, was judged silent";
}

}  // namespace
