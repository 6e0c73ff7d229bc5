#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "ipc_test_support.h"

void set_environment(const char* name, const std::string& value) {
    // Both the C runtime's copy and the process block, which the agent's
    // libraries read.
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}

void slow_down_thread_ends() {
    // Loaded last, it is told of a thread's end first.
    ASSERT_NE(LoadLibraryA("slow_thread_exit.dll"), nullptr) << "error " << GetLastError();
}
