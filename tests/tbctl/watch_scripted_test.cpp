// tbctl watch itself, run as a program against an agent the test scripts
// (scripted_agent.h): what it prints of answers no plug-in gives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "os_process.h"
#include "scripted_agent.h"

namespace {

using json = nlohmann::json;

std::vector<json> json_lines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const json value = json::parse(line, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << line;
        lines.push_back(value);
    }
    return lines;
}

// A server of this user that names a new bucket type in every answer:
// each answer is one tbctl cannot read, and the figures keep no bucket of
// them (they grew by one bucket a sample, without end).
TEST(watch_of_a_scripted_agent, a_new_bucket_type_in_every_answer_is_an_answer_tbctl_cannot_read) {
    const std::filesystem::path bin = scripted_agent_start([](int index) {
        return std::vector<std::string>{scripted_bucket(0, 200, 100, 100), scripted_bucket(1, 5, 5, 3),
                                        scripted_bucket(2 + index, 5, 5, 3)};
    });
    ASSERT_FALSE(bin.empty());
    ASSERT_TRUE(scripted_agent_register(own_process_id()));
    std::string out;
    std::string err;
    const int samples = 30;
    ASSERT_EQ(run_child_output(TBCTL_PROGRAM,
                               {"--root", bin.string(), "--timeout", "60000", "--json", "watch", "--interval", "50",
                                "--samples", std::to_string(samples)},
                               &out, &err),
              0)
        << err;
    EXPECT_EQ(err, "");
    const std::vector<json> lines = json_lines(out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(samples)) << out;
    for (const json& line : lines) {
        EXPECT_EQ(line["agent"], "gone") << line;
        EXPECT_NE(line["problem"].get<std::string>().find("sent a status tbctl cannot read (it names bucket type "),
                  std::string::npos)
            << line;
        EXPECT_TRUE(line["buckets"].empty()) << line;
    }
    EXPECT_GE(scripted_agent_prints(), samples);
}

}  // namespace
