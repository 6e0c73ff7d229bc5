// What tbctl tells the user to start when no agent answers: the agent, and
// the dev host only where one lies beside tbctl, as in the project's build;
// an installed tbctl has the agent alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scratch_root.h"
#include "start_hint.h"

namespace {

#ifdef _WIN32
constexpr const char* DEV_HOST = "dev_host.exe";
#else
constexpr const char* DEV_HOST = "dev_host";
#endif

TEST(start_hint, names_the_dev_host_only_beside_it) {
    const std::filesystem::path folder = make_scratch_folder(temporary_folder(), "tbctl_start_hint");
    ASSERT_FALSE(folder.empty());
    const std::string installed = agent_start_hint_in(folder.string());
    EXPECT_EQ(installed, "is the agent running? (see --root, or ZEM_AGENT_ROOT, for the agent's bin folder)");
    EXPECT_EQ(installed.find("dev"), std::string::npos);
    EXPECT_EQ(installed.find("scripts/"), std::string::npos);

    std::ofstream(folder / DEV_HOST) << "";
    const std::string built = agent_start_hint_in(folder.string());
    EXPECT_NE(built.find("dev"), std::string::npos) << built;
    EXPECT_NE(built.find("--root"), std::string::npos) << built;
    remove_scratch(folder);

    // A folder that cannot be told has the agent's hint.
    EXPECT_EQ(std::string(agent_start_hint_in("")), installed);
}

}  // namespace
