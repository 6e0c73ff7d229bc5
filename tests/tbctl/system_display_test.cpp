// What tbctl shows in this system's terms: the agent's paths as this system
// shows paths, the text form with what a terminal would act on escaped; and
// what it tells the user to start when no agent answers: the agent, and the
// dev host only where one lies beside tbctl, as in the project's build; an
// installed tbctl has the agent alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scratch_root.h"
#include "system_display.h"

namespace {

struct path_case {
    const char* path;
    const char* shown;
    const char* printable;
};

#ifdef _WIN32
// A root given with "/" and a template's "\.." show with "\" alone, which
// is not a backslash to escape; the control byte of a name still is.
const path_case CASES[] = {
    {"Z:/opt/agent/bin\\..\\config\\cap_log_conf.ini", "Z:\\opt\\agent\\bin\\..\\config\\cap_log_conf.ini",
     "Z:\\opt\\agent\\bin\\..\\config\\cap_log_conf.ini"},
    {"Z:\\opt\\agent\\bin/../var/run/liveness", "Z:\\opt\\agent\\bin\\..\\var\\run\\liveness",
     "Z:\\opt\\agent\\bin\\..\\var\\run\\liveness"},
    {"\\\\.\\pipe\\zem_ipc-1a2b", "\\\\.\\pipe\\zem_ipc-1a2b", "\\\\.\\pipe\\zem_ipc-1a2b"},
    {"C:/odd\x1b[2Jname/x.ini", "C:\\odd\x1b[2Jname\\x.ini", "C:\\odd\\x1b[2Jname\\x.ini"},
    {"", "", ""},
};
#else
// "/" is the one separator; a backslash is a character of a name, escaped
// as printable_text escapes it.
const path_case CASES[] = {
    {"/opt/agent/bin/../config/cap_log_conf.ini", "/opt/agent/bin/../config/cap_log_conf.ini",
     "/opt/agent/bin/../config/cap_log_conf.ini"},
    {"/opt/back\\slash/x.ini", "/opt/back\\slash/x.ini", "/opt/back\\\\slash/x.ini"},
    {"/opt/odd\x1b[2Jname/x.ini", "/opt/odd\x1b[2Jname/x.ini", "/opt/odd\\x1b[2Jname/x.ini"},
    {"", "", ""},
};
#endif

TEST(path_display, as_the_system_shows_paths) {
    for (const path_case& c : CASES) {
        EXPECT_EQ(shown_path(c.path), c.shown) << c.path;
        EXPECT_EQ(printable_path(c.path), c.printable) << c.path;
    }
}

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
