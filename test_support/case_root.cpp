#include "case_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "os_process.h"
#include "process_environment.h"
#include "scratch_root.h"

namespace fs = std::filesystem;

namespace {

// The root this process made last, which a death test's child of this
// program inherits.
constexpr const char* CASE_ROOT_SETTING = "TB_TEST_CASE_ROOT";

// The roots made by this process, removed when it ends (the stand-ins and
// the plug-in may use them until then).
struct made_roots {
    std::vector<fs::path> paths;
    ~made_roots() {
        for (const fs::path& path : paths) remove_scratch(path);
    }
};
made_roots made_here;

std::string case_name() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "no_case";
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
    }
    return name;
}

}  // namespace

fs::path use_fresh_agent_root(std::initializer_list<const char*> folders) {
    const std::string name = case_name();
    // make_scratch_root names it <name>-<suffix>.
    const fs::path inherited = environment_setting(CASE_ROOT_SETTING);
    if (made_here.paths.empty() && inherited.filename().string().rfind(name + "-", 0) == 0) {
        EXPECT_TRUE(make_agent_root_at(inherited, folders)) << inherited;
        return inherited;
    }
    const fs::path root = make_scratch_root(temporary_folder(), name, folders);
    EXPECT_FALSE(root.empty()) << "no agent root for " << name << " in " << temporary_folder();
    if (root.empty()) return root;
    made_here.paths.push_back(root);
    set_environment(CASE_ROOT_SETTING, root.string());
    return root;
}
