#include "dev_host_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <system_error>
#include <thread>

#include "scratch_root.h"

namespace {

// The dev host ends when its input does; this only bounds a run that hangs.
constexpr const char* DURATION_S = "240";
constexpr auto ANSWER_DEADLINE = std::chrono::seconds(120);
constexpr auto ASK_AGAIN_AFTER = std::chrono::milliseconds(200);

}  // namespace

bool dev_host_start(dev_host_run* host, const std::string& name, const std::string& settings_file,
                    const std::vector<std::string>& then) {
    host->root = make_scratch_root(temporary_folder(), name, {"config"});
    EXPECT_FALSE(host->root.empty()) << "no agent root for " << name;
    if (host->root.empty()) return false;
    const std::filesystem::path settings = host->root / "config" / "cap_log_conf.ini";
    std::error_code error;
    std::filesystem::copy_file(settings_file, settings, error);
    EXPECT_FALSE(error) << settings_file << ": " << error.message();
    // The agent takes settings that only their owner may write.
    using std::filesystem::perms;
    std::filesystem::permissions(settings, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                                 error);
    EXPECT_FALSE(error) << settings << ": " << error.message();
    std::vector<std::string> args{DEV_HOST_PROGRAM, "--rate0", "0", "--rate1", "0", "--duration", DURATION_S,
                                  "--until-input-ends", "--then", TBCTL_PROGRAM, "--timeout", "60000"};
    args.insert(args.end(), then.begin(), then.end());
    const bool started = !error && background_start(RUN_PAIR_PROGRAM, args, &host->child);
    EXPECT_TRUE(started) << "the dev host did not start";
    return started;
}

dev_host_end dev_host_finish(dev_host_run* host) {
    dev_host_end end;
    std::string err;
    end.status = background_finish(&host->child, &end.output, &err);
    end.output = with_plain_line_ends(end.output);
    std::smatch then;
    if (std::regex_search(end.output, then, std::regex(R"(\nrun_pair: the second ended with status ([0-9-]+)\n$)"))) {
        end.then_status = std::stoi(then[1]);
    }
    if (!host->root.empty()) remove_scratch(host->root);
    host->root.clear();
    return end;
}

tbctl_result ask_tbctl(const std::vector<std::string>& args) {
    std::vector<std::string> line{"--timeout", "60000"};
    line.insert(line.end(), args.begin(), args.end());
    return run_tbctl(line);
}

tbctl_result wait_for_tbctl(const std::string& what, const std::string& pattern, const std::vector<std::string>& args) {
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_DEADLINE;
    for (;;) {
        const tbctl_result run = ask_tbctl(args);
        if (run.status == 0 && text_matches(run.out, pattern)) return run;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << what << ": not within two minutes; the last:\n" << run;
            return run;
        }
        std::this_thread::sleep_for(ASK_AGAIN_AFTER);
    }
}
