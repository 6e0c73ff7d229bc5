#include <windows.h>

#include <gtest/gtest.h>

#include "ipc_test_support.h"

void slow_down_thread_ends() {
    // Loaded last, it is told of a thread's end first.
    ASSERT_NE(LoadLibraryA("slow_thread_exit.dll"), nullptr) << "error " << GetLastError();
}
