// The plug-in as the agent meets it: a DLL loaded by file name from the
// program's folder, its three functions looked up by name. The agent loads
// its plug-ins long before it starts them, so loading, unloading and the
// thread notifications must run nothing of the plug-in: no thread, no log,
// no file, and the buckets stay inactive until mox_token_bucket_init.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plugin_loader.h"
#include "scratch_root.h"
#include "token_bucket.h"

namespace {

namespace fs = std::filesystem;

// The name the agent loads the plug-in by.
constexpr char PLUGIN_FILE_NAME[] = "mox_token_bucket.1.dll";
constexpr wchar_t PLUGIN_FILE[] = L"mox_token_bucket.1.dll";
constexpr wchar_t EVENT_LIBRARY_FILE[] = L"cl_ev.dll";
// Where the stand-in base library puts "@" instead of the program's folder.
constexpr wchar_t AGENT_ROOT_SETTING[] = L"ZEM_AGENT_ROOT";
// Generous: Wine on a loaded machine can be slow to start a thread.
constexpr auto PATIENCE = std::chrono::seconds(60);

struct plugin_api {
    HMODULE module = nullptr;
    std::string error;  // why it did not load
    decltype(&mox_token_bucket_init) init = nullptr;
    decltype(&_get_token_bucket) take = nullptr;
    decltype(&_get_curr_token_num) count = nullptr;
};

template <typename Function>
Function find_function(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

plugin_api load_plugin() {
    plugin_api api;
    void* library = library_open(beside_program(PLUGIN_FILE_NAME), &api.error);
    api.module = static_cast<HMODULE>(library);
    if (!library) return api;
    plugin_functions functions;
    plugin_functions_of(library, &functions);
    api.init = functions.init;
    api.take = functions.take;
    api.count = functions.count;
    return api;
}

int threads_of_this_process() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// The module's load-time entry, as the loader calls it.
using dll_entry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

dll_entry entry_point(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    return reinterpret_cast<dll_entry>(base + nt->OptionalHeader.AddressOfEntryPoint);
}

template <typename Condition>
bool wait_for(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Sleep(1);
    }
    return true;
}

class plugin_load : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_scratch_root(temporary_folder(), "tb_plugin_load");
        ASSERT_FALSE(root_.empty());
        threads_before_ = threads_of_this_process();
        ASSERT_GT(threads_before_, 0);
    }

    void TearDown() override {
        SetEnvironmentVariableW(AGENT_ROOT_SETTING, nullptr);
        remove_scratch(root_);
    }

    // The log the worker opens at "@/../var/log/agent/token_bucket".
    fs::path log_file() const { return root_ / L"var" / L"log" / L"agent" / L"token_bucket.log"; }

    // Nothing of the plug-in ran: no folder or file beside "@", no thread,
    // and the buckets answer "not ready" (the table is still all zeros).
    void expect_nothing_ran(const plugin_api& api) const {
        std::vector<std::wstring> written;
        for (const auto& item : fs::recursive_directory_iterator(root_)) {
            if (item.path() != root_ / L"bin") written.push_back(item.path().wstring());
        }
        EXPECT_TRUE(written.empty()) << "first thing written: " << fs::path(written[0]).string();
        EXPECT_FALSE(fs::exists(log_file()));
        for (int type = 0; type < 2; ++type) {
            EXPECT_EQ(api.take(type, 1), TB_ERR_NOT_READY) << "bucket " << type;
            EXPECT_EQ(api.take(type, 0), TB_ERR_NOT_READY) << "bucket " << type;
            EXPECT_EQ(api.count(type), TB_ERR_NOT_READY) << "bucket " << type;
        }
    }

    fs::path root_;
    int threads_before_ = 0;
};

TEST_F(plugin_load, loads_from_the_program_folder_by_file_name_and_runs_nothing) {
    const plugin_api api = load_plugin();
    ASSERT_NE(api.module, nullptr) << api.error;
    EXPECT_EQ(threads_of_this_process(), threads_before_) << "loading started a thread";
    ASSERT_NE(api.init, nullptr);
    ASSERT_NE(api.take, nullptr);
    ASSERT_NE(api.count, nullptr);
    // The names lead to the right functions: argument checks come first.
    EXPECT_EQ(api.take(2, 1), TB_ERR_INVALID_PARAM);
    EXPECT_EQ(api.take(0, -1), TB_ERR_INVALID_PARAM);
    EXPECT_EQ(api.count(-1), TB_ERR_INVALID_PARAM);
    expect_nothing_ran(api);
}

TEST_F(plugin_load, thread_notifications_report_success_and_run_nothing) {
    const plugin_api api = load_plugin();
    ASSERT_NE(api.module, nullptr) << api.error;
    const dll_entry entry = entry_point(api.module);
    EXPECT_TRUE(entry(api.module, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(entry(api.module, DLL_THREAD_DETACH, nullptr));

    // Real threads: the loader notifies the plug-in of each start and end.
    std::vector<int> answers(8, 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < answers.size(); ++i) {
        threads.emplace_back([&api, &answers, i] { answers[i] = api.take(static_cast<int>(i % 2), 1); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int answer : answers) EXPECT_EQ(answer, TB_ERR_NOT_READY);
    expect_nothing_ran(api);
}

TEST_F(plugin_load, unloading_and_loading_again_run_nothing) {
    const plugin_api first = load_plugin();
    ASSERT_NE(first.module, nullptr) << first.error;
    EXPECT_TRUE(entry_point(first.module)(first.module, DLL_PROCESS_DETACH, nullptr));
    ASSERT_TRUE(library_close(first.module));
    // Nothing of the plug-in pins it in the process.
    EXPECT_EQ(GetModuleHandleW(PLUGIN_FILE), nullptr);

    const plugin_api again = load_plugin();
    ASSERT_NE(again.module, nullptr) << again.error;
    EXPECT_EQ(threads_of_this_process(), threads_before_);
    expect_nothing_ran(again);
}

// Ends a death test's child with a status of its own: a failed assertion
// there would not stop the child from reaching the status the parent expects.
[[noreturn]] void fail(int status, const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::fflush(stderr);
    std::_Exit(status);
}

// The counterpart of the tests above: started, the plug-in does write its
// log where they look for it, and runs until the host ends the event loops.
[[noreturn]] void start_then_end_the_event_loop(const fs::path& log_file) {
    const plugin_api api = load_plugin();
    if (!api.module || !api.init) fail(10, "the plug-in did not load");
    if (api.init() != 0) fail(11, "mox_token_bucket_init did not return 0");
    if (!wait_for([&] { return api.count(0) >= 0; })) fail(12, "the buckets never became ready");
    if (!wait_for([&] { return fs::exists(log_file); })) fail(13, "no log file appeared");

    const HMODULE events = GetModuleHandleW(EVENT_LIBRARY_FILE);
    const auto stop_all = events ? find_function<void (*)(void)>(events, "cl_event_loop_stop_all")
                                 : nullptr;
    if (!stop_all) fail(14, "cl_event_loop_stop_all not found");
    stop_all();
    wait_for([] { return false; });
    fail(15, "the plug-in did not end the process");
}

TEST_F(plugin_load, started_it_writes_its_log_and_ends_the_process_with_1_after_the_loop) {
    EXPECT_EXIT(start_then_end_the_event_loop(log_file()), ::testing::ExitedWithCode(1), "");
}

}  // namespace
