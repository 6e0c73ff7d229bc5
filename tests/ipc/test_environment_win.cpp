/*
 * Loads the module that slows thread ends, and counts this process's threads from a system
 * snapshot, which the bounded wait polls every 10 ms.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "ipc_test_support.h"

void slow_down_thread_ends() {
    // Loaded last, it is told of a thread's end first.
    ASSERT_NE(LoadLibraryA("slow_thread_exit.dll"), nullptr) << "error " << GetLastError();
}

int thread_count() {
    // A thread snapshot covers the whole system whatever id is passed, hence the owner check
    // below.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // Counting 0 on failure ends a wait at once.
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD own = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == own) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

void wait_for_threads_at_most(int count, int bound_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_s);
    while (thread_count() > count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
