// The Windows build's programs run under Wine as the agent's machines run
// them: the dev host with the plug-in from its own folder, a module linked
// against each import library, and the version resource of each shipped
// binary read back with Windows' own reader (version_info_probe).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "case_root.h"
#include "child_process.h"
#include "plugin_loader.h"
#include "process_environment.h"
#include "scratch_root.h"
#include "text_match.h"
#include "version_expected.h"

namespace {

// The dev host loads the plug-in from its own folder by file name, with
// that folder as "@"; once its modules got tokens it ends the event loops
// and the plug-in ends the process with 1. Ten seconds, of which a loaded
// machine may spend several before the buckets go live.
TEST(dev_host, loads_and_runs_the_plugin) {
    set_environment("ZEM_AGENT_ROOT", "");
    const child_output run = run_program(beside_program("dev_host.exe"), {"--duration", "10"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(contains_match(run.out, "loaded [^\\n]*mox_token_bucket[.]1[.]dll; mox_token_bucket_init[(][)] = 0"));
    EXPECT_TRUE(contains_match(run.out, "\\[ *[0-9]+s\\] +0 +[1-9]")) << "bucket 0 granted nothing";
    EXPECT_TRUE(contains_match(run.out, "\\[ *[0-9]+s\\] +1 +[1-9]")) << "bucket 1 granted nothing";
}

// A module linked against each import library of the plug-in, as the
// agent's engineers would link one (tests/windows/CMakeLists.txt builds
// them), run from the programs' folder beside the plug-in and the
// stand-ins: it takes a token and reads a count.
class import_library : public ::testing::TestWithParam<const char*> {};

TEST_P(import_library, linked_module_takes_and_counts) {
    const std::filesystem::path root = use_fresh_agent_root();
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(write_agent_settings(root, sample_agent_settings()));
    const std::string client = std::string("import_library_client_") + GetParam() + ".exe";
    const child_output run = run_program(beside_program(client.c_str()), {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(contains_match(run.out, "took 1 token of bucket 0's [1-9][0-9]*, [0-9]+ left"));
}

INSTANTIATE_TEST_SUITE_P(flavours, import_library, ::testing::Values("msvc", "gnu"),
                         [](const auto& info) { return std::string(info.param); });

// version_info_probe's lines for `binary`: its status and what it printed.
child_output version_resource_of(const std::string& binary) {
    return run_program(beside_program("version_info_probe.exe"), {binary});
}

// The line a string of the resource gives: its value, or "none" for a
// string it lacks.
std::string string_line(const std::string& name, const std::string& value) {
    return value.empty() ? name + ": none\n" : name + "=" + value + "\n";
}

struct version_case {
    const char* name;
    const char* file_name;
    const char* internal_name;
    int file_type;
    const char* description;
};

void PrintTo(const version_case& c, std::ostream* out) { *out << c.name; }

class release : public ::testing::TestWithParam<version_case> {};

// The numbers from the project's one version, the names of this product,
// and the shipping team's company and copyright from the build's settings
// (none by default).
TEST_P(release, carries_its_version_resource) {
    const version_case& c = GetParam();
    const std::string version = TB_EXPECTED_VERSION;
    const child_output probe = version_resource_of(beside_program(c.file_name));
    EXPECT_EQ(probe.status, 0) << probe.err;
    for (const std::string& line :
         {"fixed FileVersion=" + version + ".0\n", "fixed ProductVersion=" + version + ".0\n",
          "fixed FileType=" + std::to_string(c.file_type) + "\n", "FileVersion=" + version + "\n",
          "ProductVersion=" + version + "\n", std::string("OriginalFilename=") + c.file_name + "\n",
          std::string("InternalName=") + c.internal_name + "\n",
          std::string("ProductName=") + TB_EXPECTED_PRODUCT_NAME + "\n",
          // The description begins so; the rest is the binary's own.
          std::string("FileDescription=") + c.description,
          string_line("CompanyName", TB_EXPECTED_COMPANY_NAME),
          string_line("LegalCopyright", TB_EXPECTED_LEGAL_COPYRIGHT)}) {
        EXPECT_NE(probe.out.find(line), std::string::npos) << "no line \"" << line << "\" in\n" << probe.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    shipped, release,
    ::testing::Values(version_case{"plugin", "mox_token_bucket.1.dll", "mox_token_bucket", 2,
                                   "Token bucket rate limiter plug-in"},
                      version_case{"tbctl", "tbctl.exe", "tbctl", 1, "Control client of the token bucket plug-in"}),
    [](const auto& info) { return std::string(info.param.name); });

// A shipping team's strings as they reach the resource: any UTF-8 text, a
// backslash and quotes among it (the strings tests/windows/CMakeLists.txt
// builds owner_strings.dll with).
TEST(release, version_resource_carries_the_shipping_teams_strings) {
    const child_output probe = version_resource_of(TB_OWNER_STRINGS_DLL);
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("CompanyName=Zweig & Söhne \\ \"Nord\"\n"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("LegalCopyright=© 2026 Zweig & Söhne\n"), std::string::npos) << probe.out;
}

// The probe itself tells a binary without the resource.
TEST(release, probe_tells_a_binary_without_version_resource) {
    const child_output probe = version_resource_of(TB_CONTRACT_BREACH_DLL);
    EXPECT_EQ(probe.status, 1);
    EXPECT_TRUE(contains_match(probe.out, "no version resource")) << probe.out;
}

}  // namespace
