#include "scripted_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent_liveness_file.h"
#include "agent_path.h"
#include "libipc_handler.h"
#include "libzemipc.h"
#include "os_clock.h"
#include "plugin_texts.h"
#include "scratch_root.h"

namespace {

scripted_print script;
std::atomic<int> prints{0};
std::filesystem::path bin;

int print_status(void* conn, uint64_t seq, uint32_t req_id) {
    const int index = prints++;
    const std::optional<std::vector<std::string>> texts = script(index);
    if (!texts) {
        // Silent for good: the registry would answer for a handler that
        // returned without a reply.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    for (const std::string& text : *texts) status_output(PLUGIN_STATUS_TAG, "%s", text.c_str());
    return zem_ipc_response(conn, seq, req_id, PLUGIN_REPLY_SUCCESS, PLUGIN_REPLY_SUCCESS_TEXT, 9);
}

int on_request(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    return zem_ipc_response(conn, seq, req_id, PLUGIN_REPLY_ERROR, PLUGIN_REPLY_ERROR_TEXT, 9);
}

}  // namespace

std::string scripted_bucket(int type, int capacity, int tokens, int refill) {
    return std::to_string(type) + "\nmax_token: " + std::to_string(capacity) + "\ntoken: " + std::to_string(tokens) +
           "\ntoken_per_second: " + std::to_string(refill) + "\n";
}

std::filesystem::path scripted_agent_start(scripted_print print) {
    script = std::move(print);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path root = make_scratch_root(temporary_folder(), std::string("tbctl-") + test->name());
    if (root.empty()) return {};
    bin = agent_bin(root);
    ipc_handler_ops ops{};
    ops.print_status = print_status;
    ops.on_request = on_request;
    if (reg_ipc_handler(PLUGIN_HANDLER_NAME, &ops) != 0) return {};
    return bin;
}

int scripted_agent_prints() { return prints.load(); }

bool scripted_agent_register(int64_t pid) {
    std::string error;
    const bool written = liveness_write(liveness_registry_path_for_root(bin.string()),
                                        {{PLUGIN_LIVENESS_NAME, 180, wall_clock_ms(), pid}}, &error);
    EXPECT_TRUE(written) << error;
    return written;
}
