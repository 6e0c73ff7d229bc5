// The installed tbctl run as its user would, with no dev host beside it and
// no agent at the root it is given: it names what its user has, the agent
// and --root, not the project's scripts; and its completion scripts and man
// page are the ones it prints and the build made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"
#include "scratch_root.h"
#include "text_match.h"

namespace fs = std::filesystem;

namespace {

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(release, installed_tbctl_tells_of_the_agent_and_installs_its_completion_and_man_page) {
    const fs::path install = make_scratch_folder(temporary_folder(), "installed_tbctl");
    ASSERT_FALSE(install.empty());
    const child_output installed = run_program(TB_CMAKE, {"--install", TB_BUILD_DIR, "--prefix", install.string()});
    ASSERT_EQ(installed.status, 0) << "cmake --install failed:\n" << installed.out << installed.err;
    const std::string tbctl = (install / "bin" / "tbctl").string();

    const child_output ack = run_program(tbctl, {"--root", (install / "no-agent" / "bin").string(), "ack"});
    EXPECT_EQ(ack.status, 3) << ack.err;
    EXPECT_TRUE(contains_match(
        ack.err, "is the agent running\\? \\(see --root, or ZEM_AGENT_ROOT, for the agent's bin folder\\)\\n$"));
    EXPECT_FALSE(contains_match(ack.err, "scripts/|dev host")) << "it names what its user does not have";

    for (const auto& [shell, file] : {std::pair<std::string, std::string>{"bash", "share/bash-completion/completions/tbctl"},
                                      {"zsh", "share/zsh/site-functions/_tbctl"}}) {
        const child_output printed = run_program(tbctl, {"completion", shell});
        EXPECT_EQ(printed.status, 0) << shell << ": " << printed.err;
        EXPECT_EQ(printed.out, file_text(install / file)) << file << " is not what the installed tbctl prints for "
                                                          << shell;
    }
    EXPECT_EQ(file_text(install / "share" / "man" / "man1" / "tbctl.1"), file_text(TB_MAN_PAGE))
        << "the installed tbctl.1 is not the one the build made";
    remove_scratch(install);
}

}  // namespace
