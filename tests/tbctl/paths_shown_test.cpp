// The paths tbctl prints of a root given with "/", as a Windows user may
// give one: shown as the system shows paths, alike in the text and in the
// JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "child_process.h"
#include "scratch_root.h"
#include "system_display.h"

namespace {

// The root as a generic path, with "/" for every separator.
std::string given_with_slashes(const std::filesystem::path& bin) { return bin.generic_string(); }

TEST(paths_shown, check_config_names_the_file_alike_in_text_and_json) {
    const std::filesystem::path root = make_scratch_root(temporary_folder(), "tbctl_paths", {"config"});
    ASSERT_FALSE(root.empty());
    const std::string bin = given_with_slashes(agent_bin(root));
    std::string text;
    std::string json_text;
    std::string err;
    EXPECT_EQ(run_child_output(TBCTL_PROGRAM, {"--root", bin, "check-config"}, &text, &err), 1) << err;
    EXPECT_EQ(run_child_output(TBCTL_PROGRAM, {"--root", bin, "check-config", "--json"}, &json_text, &err), 1) << err;
    remove_scratch(root);

    const std::string expected = shown_path(bin + "/../config/cap_log_conf.ini");
    const std::string first_line = text.substr(0, text.find_first_of("\r\n"));
    EXPECT_EQ(first_line, "settings file: " + expected);
    const nlohmann::json value = nlohmann::json::parse(json_text, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << json_text;
    EXPECT_EQ(value["file"], expected);
#ifdef _WIN32
    EXPECT_EQ(expected.find('/'), std::string::npos) << expected;
    EXPECT_EQ(first_line.find("\\\\"), std::string::npos) << first_line;
#endif
}

TEST(paths_shown, the_no_agent_line_names_the_root_as_the_system_shows_it) {
    const std::filesystem::path root = make_scratch_root(temporary_folder(), "tbctl_paths_root");
    ASSERT_FALSE(root.empty());
    const std::string bin = given_with_slashes(agent_bin(root));
    std::string out;
    std::string err;
    EXPECT_EQ(run_child_output(TBCTL_PROGRAM, {"--root", bin, "alive"}, &out, &err), 3);
    EXPECT_EQ(run_child_output(TBCTL_PROGRAM, {"--root", bin, "ack"}, &out, &err), 3);
    remove_scratch(root);
    EXPECT_NE(err.find("agent root " + shown_path(bin) + ", which exists"), std::string::npos) << err;
}

}  // namespace
