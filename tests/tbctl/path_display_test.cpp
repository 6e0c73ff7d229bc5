// The agent's paths as tbctl shows them: as this system shows paths, the
// text form with what a terminal would act on escaped.
#include <gtest/gtest.h>

#include <string>

#include "path_display.h"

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

}  // namespace
