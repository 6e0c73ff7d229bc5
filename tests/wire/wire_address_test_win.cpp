// Where the endpoint is found for an agent root: the rule the registry and
// every client share. Windows names one folder in many spellings; they all
// give one pipe, and different folders give different pipes.
#include <gtest/gtest.h>

#include <string>

#include "wire_address.h"

namespace {

bool is_pipe_name(const std::string& address) {
    const std::string prefix = "\\\\.\\pipe\\zem_ipc-";
    if (address.rfind(prefix, 0) != 0 || address.size() != prefix.size() + 16) return false;
    return address.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

TEST(ipc_address_for_root, one_folder_in_any_spelling_gives_one_pipe) {
    const std::string pipe = ipc_endpoint_address_for_root("C:\\Agent\\bin");
    EXPECT_TRUE(is_pipe_name(pipe)) << pipe;
    for (const char* spelling : {"c:\\agent\\bin", "C:/Agent/bin", "C:\\Agent\\bin\\", "C:\\Agent\\x\\..\\bin",
                                 "C:\\Agent\\.\\bin"}) {
        EXPECT_EQ(ipc_endpoint_address_for_root(spelling), pipe) << spelling;
    }
}

TEST(ipc_address_for_root, different_folders_give_different_pipes) {
    const std::string pipe = ipc_endpoint_address_for_root("C:\\Agent\\bin");
    for (const char* other : {"C:\\Agent2\\bin", "D:\\Agent\\bin", "C:\\Agent", "C:\\Agent\\bin\\x"}) {
        EXPECT_NE(ipc_endpoint_address_for_root(other), pipe) << other;
        EXPECT_TRUE(is_pipe_name(ipc_endpoint_address_for_root(other))) << other;
    }
    EXPECT_EQ(ipc_endpoint_address_for_root(""), "");
}

}  // namespace
