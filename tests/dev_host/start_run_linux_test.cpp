// The dev host under limits that Linux lets a test set from outside: on the
// size of the files it writes (ulimit -f), on its address space (so that
// the system will not make its modules' threads), and a disk under the
// agent root that is read-only or full before it starts (a small tmpfs,
// which needs root).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dev_host_runs.h"

namespace fs = std::filesystem;

namespace {

// The dev host with `args`, started by a shell that first runs `limits`.
std::vector<std::string> limited(const std::string& limits, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", limits + " && exec \"$0\" \"$@\"", dev_host_program()};
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

using dev_host_limits = dev_host_case;

// When the module's log reaches the limit, the write fails instead of the
// signal ending the process, and the log goes on in a fresh file: the dev
// host still answers and its count is still found.
TEST_F(dev_host_limits, a_file_size_limit_leaves_the_log_to_a_fresh_file_and_the_host_running) {
    running_child host("/bin/sh", limited("ulimit -f 2", {"--rate0", "0", "--rate1", "0", "--duration", "240",
                                                          "--until-input-ends"}));
    ASSERT_TRUE(host.started());
    wait_for_tbctl("the dev host's first beat", "^token_bucket: alive", {"alive"});
    // Each request is a record of the module's log: together far past 1 KiB.
    for (int request = 1; request <= 40; ++request) {
        const child_output ack = run_tbctl({"ack"});
        ASSERT_EQ(ack.status, 0) << "request " << request << ":\n" << ack.out << ack.err;
    }
    const child_output count = run_tbctl({"count", "0"});
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_TRUE(contains_match(count.out, "\\nbucket 0: [0-9]+ tokens?\\n$"))
        << "the count is not found after the log met the limit";
    EXPECT_TRUE(fs::exists(root_ / "var" / "log" / "agent" / "token_bucket.log.1"))
        << "the log did not go on in a fresh file at the limit";
    host.close_input();
    EXPECT_EQ(host.wait(CHILD_END_BOUND), 1) << host.out() << host.err();
}

// With no more than 512 MiB of address space and 8 MiB stacks, no process
// gets 512 threads. The dev host names how far it got, stops the modules it
// made and ends with 5, the plug-in not started.
TEST_F(dev_host_limits, threads_the_system_will_not_make) {
    const child_output run = run_program(
        "/bin/sh", limited("ulimit -s 8192 && ulimit -v 524288",
                           {"--rate0", "1", "--rate1", "1", "--duration", "1", "--modules", "256"}));
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(matches_whole(run.err, "dev_host: the system would not make the thread of module [0-9]+ of 512 "
                                       "\\([^\\n]+\\); the [0-9]+ started were stopped, and the plug-in was not "
                                       "started\\n"));
}

struct disk_case {
    const char* name;
    const char* mount_options;
    bool full;
    const char* cause;
};

void PrintTo(const disk_case& c, std::ostream* out) { *out << c.name; }

class disk_before_start : public dev_host_limits, public ::testing::WithParamInterface<disk_case> {
protected:
    void TearDown() override { run_program("/bin/sh", {"-c", "exec umount -l \"$0\"", (root_ / "var").string()}); }
};

// The cause said at once, in one line, and 4, the plug-in not loaded.
TEST_P(disk_before_start, is_said_at_once_before_the_plugin_loads) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const disk_case& c = GetParam();
    const fs::path var = root_ / "var";
    fs::create_directories(var);
    const child_output mounted =
        run_program("/bin/sh", {"-c", "exec mount -t tmpfs -o \"$0\" tmpfs \"$1\"", c.mount_options, var.string()});
    if (mounted.status != 0) GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.err;
    if (c.full) {
        // The agent's folders fit, their files no longer do.
        fs::create_directories(var / "run");
        fs::create_directories(var / "log" / "agent");
        std::ofstream filler(var / "filler", std::ios::binary);
        const std::string block(4096, '\0');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    const child_output run = run_dev_host({"--rate0", "0", "--rate1", "0", "--duration", "30"});
    EXPECT_EQ(run.status, 4);
    EXPECT_TRUE(matches_whole(run.err, std::string("dev_host: the agent's files cannot be kept \\([^\\n]*") + c.cause +
                                           "\\): the plug-in was not loaded\\n"));
    EXPECT_EQ(run.out.find("mox_token_bucket_init"), std::string::npos) << "the plug-in was loaded and started";
}

INSTANTIATE_TEST_SUITE_P(
    disks, disk_before_start,
    ::testing::Values(disk_case{"read_only", "ro,size=64k", false, "Read-only file system"},
                      disk_case{"full", "size=64k,mode=0755", true, "No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
