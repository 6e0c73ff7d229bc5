// The loader the dev host, the tests and the benchmarks open the plug-in
// with: the built plug-in found beside this program by its file name, its
// functions found by name, and the ways an opening fails told apart.
#include <gtest/gtest.h>

#include <string>

#include "os_process.h"
#include "plugin_loader.h"
#include "token_bucket.h"

namespace {

TEST(plugin_loader, finds_the_plugin_beside_the_program_and_its_three_functions_by_name) {
    const std::string path = beside_program(plugin_file_name());
    EXPECT_EQ(path, program_folder() + "/" + plugin_file_name());
    plugin_functions plugin;
    std::string error;
    ASSERT_TRUE(plugin_load(path, &plugin, &error)) << path << ": " << error;
    // Each name leads to its own function: their argument checks answer
    // before anything is started, and nothing is.
    EXPECT_EQ(plugin.take(2, 1), TB_ERR_INVALID_PARAM);
    EXPECT_EQ(plugin.take(0, 1), TB_ERR_NOT_READY);
    EXPECT_EQ(plugin.count(-1), TB_ERR_INVALID_PARAM);
    EXPECT_EQ(plugin.count(1), TB_ERR_NOT_READY);
    EXPECT_NE(plugin.init, nullptr);
}

TEST(plugin_loader, a_library_opened_twice_is_one_library_that_one_closing_leaves_open) {
    const std::string path = beside_program(plugin_file_name());
    std::string error;
    void* first = library_open(path, &error);
    ASSERT_NE(first, nullptr) << error;
    void* second = library_open(path, &error);
    ASSERT_NE(second, nullptr) << error;
    EXPECT_EQ(first, second);
    void* const take = library_export(first, "_get_token_bucket");
    ASSERT_NE(take, nullptr);
    ASSERT_TRUE(library_close(second));
    // Still open once: the same function at the same place. (Left open: the
    // libraries keep what they allocate for the whole process, and an unload
    // would leave that to the leak checker.)
    EXPECT_EQ(library_export(first, "_get_token_bucket"), take);
}

TEST(plugin_loader, a_missing_library_is_refused_with_the_systems_reason) {
    const std::string path = beside_program("no_such_plugin.1.lib");
    std::string error;
    EXPECT_EQ(library_open(path, &error), nullptr);
    EXPECT_FALSE(error.empty());

    plugin_functions plugin;
    std::string load_error;
    EXPECT_FALSE(plugin_load(path, &plugin, &load_error));
    EXPECT_EQ(load_error, error);
}

TEST(plugin_loader, a_library_without_the_plugins_functions_is_refused_and_names_none) {
    // The stand-in IPC library beside the program: a library, not the plug-in.
    const std::string path = beside_program(TB_OTHER_LIBRARY_FILE_NAME);
    std::string error;
    void* library = library_open(path, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(library_export(library, "_get_token_bucket"), nullptr);
    plugin_functions plugin;
    EXPECT_FALSE(plugin_functions_of(library, &plugin));
    EXPECT_EQ(plugin.init, nullptr);
    EXPECT_EQ(plugin.take, nullptr);
    EXPECT_EQ(plugin.count, nullptr);

    EXPECT_FALSE(plugin_load(path, &plugin, &error));
    EXPECT_EQ(error, "the library lacks one of the three plug-in functions");
}

}  // namespace
