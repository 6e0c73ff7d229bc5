// What a control request costs end to end on the stand-in IPC endpoint: a
// command-1 request sent over the local endpoint, served by a handler that answers
// as the module's command 1 does ("recv_succ"), and its reply read back. The
// client here is a plain blocking one, as a control CLI's would be; the
// figure is the transport's and the registry's, the handler does nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "ipc_endpoint.h"
#include "libipc_handler.h"
#include "libzemipc.h"
#include "platform.h"
#include "sample_stats.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int ROUND_TRIPS_PER_RUN = 20000;
const std::string REQUEST = "REQUEST tk_hdl 1\n";
const std::string EXPECTED_REPLY = "REPLY 0 9\nrecv_succ";

ipc_socket client = IPC_NO_SOCKET;

int command_1_handler(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    return zem_ipc_response(conn, seq, req_id, 0, "recv_succ", 9);
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_ipc: %s\n", message.c_str());
    std::exit(2);
}

// One request and its whole reply; false when the reply is not the expected one.
bool round_trip() {
    if (!ipc_send_all(client, REQUEST.data(), REQUEST.size())) return false;
    char reply[64];
    size_t got = 0;
    while (got < EXPECTED_REPLY.size()) {
        const long n = ipc_receive(client, reply + got, EXPECTED_REPLY.size() - got, -1);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return std::string(reply, got) == EXPECTED_REPLY;
}

void ipc_command_round_trip(benchmark::State& state) {
    std::vector<int64_t> round_trip_ns;
    round_trip_ns.reserve(ROUND_TRIPS_PER_RUN);
    for (auto _ : state) {
        const auto start = steady::now();
        const bool answered = round_trip();
        const auto end = steady::now();
        if (!answered) {
            state.SkipWithError("a request got no or another reply");
            return;
        }
        round_trip_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    state.counters["round_trip_p50_ns"] = percentile(round_trip_ns, 0.50);
    state.counters["round_trip_p99_ns"] = percentile(round_trip_ns, 0.99);
}

BENCHMARK(ipc_command_round_trip)->Iterations(ROUND_TRIPS_PER_RUN)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // An endpoint of its own, so that a running agent or dev host is not disturbed.
    const std::string endpoint =
        (std::filesystem::temp_directory_path() / ("bench_ipc-" + std::to_string(getpid()) + ".sock")).string();
    setenv("ZEM_IPC_ENDPOINT", endpoint.c_str(), 1);
    ipc_handler_ops ops{};
    ops.on_request = command_1_handler;
    if (reg_ipc_handler("tk_hdl", &ops) != 0) fail("cannot register the handler");
    std::string error;
    client = ipc_connect_local(ipc_endpoint_address(), 10000, &error);
    if (client == IPC_NO_SOCKET) fail("cannot connect: " + error);
    if (!round_trip()) fail("the first request got no or another reply");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ipc_close(client);
    unlink(endpoint.c_str());
    return 0;
}
