#include "dev_host_runs.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "plugin_loader.h"

namespace {

// A loaded machine, or Wine's first start, answers late; the agent is
// still there.
constexpr std::chrono::seconds ANSWER_DEADLINE{120};

}  // namespace

std::string dev_host_program() { return beside_program(TB_DEV_HOST_FILE_NAME); }

std::string tbctl_program() { return beside_program(TB_TBCTL_FILE_NAME); }

child_output run_dev_host(const std::vector<std::string>& args) { return run_program(dev_host_program(), args); }

child_output run_tbctl(const std::vector<std::string>& args) {
    // tbctl's own default of 3 s is for a person at a terminal.
    std::vector<std::string> words = {"--timeout", "60000"};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(tbctl_program(), words);
}

std::string wait_for_tbctl(const std::string& what, const std::string& pattern, const std::vector<std::string>& args) {
    const std::regex expected(pattern);
    const auto deadline = std::chrono::steady_clock::now() + ANSWER_DEADLINE;
    for (;;) {
        const child_output answer = run_tbctl(args);
        if (answer.status == 0 && std::regex_search(answer.out, expected)) return answer.out;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << what << ": not within " << ANSWER_DEADLINE.count() << " s; last: status "
                          << answer.status << "\n"
                          << answer.out << answer.err;
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}
