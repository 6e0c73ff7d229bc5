// The log on a disk that fills up, and under a limit on the size of the
// files this process may write: a record is in the log whole or not at all,
// never a part of one glued to the next; a full disk is said once with its
// errno, and once more when writing works again, with how many records were
// lost; a file-size limit sends the record to a fresh file instead.
//
// The full disk is a 256 KiB tmpfs mounted in place of the log's folder,
// which needs root; the file-size limit runs in a child process of its own.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libzembase.h"
#include "log_records.h"
#include "process_environment.h"
#include "scratch_root.h"

namespace {

namespace fs = std::filesystem;

constexpr int LEVEL = 3;
constexpr int THREADS = 4;
constexpr int RECORDS = 300;

// Fills the file system of `folder` with a file of its own; false when no
// byte could be written.
bool fill(const fs::path& file) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    size_t total = 0;
    for (;;) {
        const ssize_t written = write(fd, block.data(), block.size());
        if (written <= 0) break;
        total += static_cast<size_t>(written);
    }
    close(fd);
    return total > 0;
}

class log_on_a_full_disk : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        folder_ = make_scratch_folder(temporary_folder(), "zembase_full_disk");
        ASSERT_FALSE(folder_.empty());
        mount_point_ = folder_ / "agent";
        fs::create_directory(mount_point_);
        if (mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted_ = true;
        base_ = (mount_point_ / "module").string();
        set_environment("ZEM_LOG_MAX_BYTES", "");
    }
    void TearDown() override {
        autolog_deinit();
        if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
        if (!folder_.empty()) remove_scratch(folder_);
    }

    fs::path folder_;
    fs::path mount_point_;
    bool mounted_ = false;
    std::string base_;
};

TEST_F(log_on_a_full_disk, leaves_every_record_whole_or_absent_and_says_so_twice) {
    ASSERT_EQ(autolog_init(base_.c_str(), 5), 0);
    const std::string padding(80, 'p');
    // Some records first, so that the log's last page has room left that
    // a record can only partly fill once the disk is full.
    ASSERT_EQ(error_output(LEVEL, "r.cpp", 1, "r%d %s", 1000000, padding.c_str()), 0);
    ASSERT_TRUE(fill(mount_point_ / "filler"));

    std::vector<std::thread> writers;
    std::vector<std::vector<int>> results(THREADS, std::vector<int>(RECORDS));
    testing::internal::CaptureStderr();
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t, &padding, &results] {
            for (int i = 0; i < RECORDS; ++i) {
                results[t][i] = error_output(LEVEL, "r.cpp", 1, "r%d %s", t * RECORDS + i, padding.c_str());
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    fs::remove(mount_point_ / "filler");
    const int after = THREADS * RECORDS;
    const int after_result = error_output(LEVEL, "r.cpp", 1, "r%d %s", after, padding.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(autolog_deinit(), 0);

    int lost = 0;
    for (const std::vector<int>& thread : results) {
        for (const int result : thread) lost += result != 0 ? 1 : 0;
    }
    ASSERT_GT(lost, 0) << "the disk never filled";
    EXPECT_EQ(after_result, 0) << "no record once the disk had room again";

    const std::string text = text_of(base_ + ".log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the log ends inside a record";
    std::map<int, int> seen;
    for (const std::string& line : lines_of(base_ + ".log")) ++seen[record_id(line)];
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < RECORDS; ++i) {
            const int id = t * RECORDS + i;
            EXPECT_EQ(seen[id], results[t][i] == 0 ? 1 : 0) << "record " << id << ", result " << results[t][i];
        }
    }
    EXPECT_EQ(seen[after], 1);
    EXPECT_EQ(seen.count(-1), 0u) << "a line that is no whole record";

    EXPECT_EQ(count_of(said, "autolog: cannot write to "), 1u) << said;
    EXPECT_NE(said.find(std::string(": ") + std::strerror(ENOSPC)), std::string::npos) << said;
    EXPECT_EQ(count_of(said, " works again; "), 1u) << said;
    EXPECT_NE(said.find("works again; " + std::to_string(lost) + " records were lost"), std::string::npos)
        << said << "(lost: " << lost << ")";
}

// A limit on the size of the files this process writes (ulimit -f), with
// SIGXFSZ ignored as the dev host ignores it: the write that reaches the
// limit fails with EFBIG, and the record goes to a fresh file.
TEST(log_under_a_file_size_limit, sends_each_record_to_a_fresh_file_and_loses_none) {
    const fs::path folder = make_scratch_folder(temporary_folder(), "zembase_file_limit");
    ASSERT_FALSE(folder.empty());
    const std::string base = (folder / "agent" / "module").string();
    constexpr rlim_t LIMIT = 4096;
    constexpr int WRITTEN = 100;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing of the child's own output may meet the limit.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{LIMIT, LIMIT};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || autolog_init(base.c_str(), 5) != 0) _exit(2);
        int failed = 0;
        const std::string padding(80, 'p');
        for (int id = 0; id < WRITTEN; ++id) {
            if (error_output(LEVEL, "r.cpp", 1, "r%d %s", id, padding.c_str()) != 0) ++failed;
        }
        autolog_deinit();
        _exit(failed == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "records were lost (2: could not start)";

    // The newest files hold an unbroken run of the last records, each whole.
    std::vector<int> ids;
    for (const char* kept : {".log.3", ".log.2", ".log.1", ".log"}) {
        const fs::path file = base + kept;
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_LE(fs::file_size(file), LIMIT) << file;
        const std::string text = text_of(file);
        EXPECT_EQ(text.empty() ? '\n' : text.back(), '\n') << file << " ends inside a record";
        for (const std::string& line : lines_of(file)) ids.push_back(record_id(line));
    }
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), WRITTEN - 1);
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1) << "at " << i;
    remove_scratch(folder);
}

}  // namespace
