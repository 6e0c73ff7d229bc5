// What the control channel costs, against the least that its transport
// costs: the plug-in, loaded as the agent loads it and serving "tk_hdl" on
// the registry's local endpoint, and a bare echo server in this program on
// the same kind of endpoint and the same framing (a request line in, one
// REPLY frame out), both timed with the control CLI's own client code on one
// connection per client. The echo does no work for a request, so the ratio
// between the two is what the registry and the module's handler add.
//
// The run-status print holds each bucket's lock across that bucket's
// status_output call. Eight threads take from both buckets while a client
// asks for prints without pause, in windows that rotate between no prints,
// the plug-in's prints, and prints of a reference handler registered here
// that calls status_output exactly as the plug-in does but under no lock of
// a bucket, and times each of those calls. The taking time that a plug-in
// print costs each taking thread, against the reference windows, is set
// against the cost of one status_output call made in the same registry, on
// the same kind of thread, under the same load.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_plugin.h"
#include "ipc_endpoint.h"
#include "libipc_handler.h"
#include "libzemipc.h"
#include "os_clock.h"
#include "platform.h"
#include "plugin_texts.h"
#include "sample_stats.h"
#include "scratch_root.h"
#include "spin_barrier.h"
#include "tick_clock.h"
#include "token_bucket.h"
#include "wire_address.h"
#include "wire_client.h"
#include "wire_reply.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int CACHE_LINE = 64;
constexpr int READY_TIMEOUT_MS = 30000;
constexpr int ASK_TIMEOUT_MS = 10000;
constexpr int CONNECT_PATIENCE_MS = 10000;

constexpr int ROUND_TRIPS_PER_RUN = 10000;
constexpr int CLIENTS = 16;
constexpr int REQUESTS_PER_CLIENT = 1000;

const std::string COMMAND_1_LINE = "REQUEST tk_hdl 1\n";
const std::string PLUGIN_STATUS_LINE = "STATUS tk_hdl\n";
constexpr const char* REFERENCE_PRINT_HANDLER = "tb_bench_print";
const std::string REFERENCE_STATUS_LINE = std::string("STATUS ") + REFERENCE_PRINT_HANDLER + "\n";
constexpr const char* REPLY_TEXT = "recv_succ";
// A handler registered here that answers at once: the registry's own share
// of a round trip, without the module's handler.
constexpr const char* BARE_ACK_HANDLER = "tb_bench_ack";
const std::string BARE_ACK_LINE = std::string("REQUEST ") + BARE_ACK_HANDLER + " 1\n";

// Filled in by main before any benchmark runs.
std::string plugin_address;
std::string echo_address;
take_fn plugin_take_fn = nullptr;

// The agent root made for this run; removed on every way out.
std::filesystem::path scratch_root;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_ipc: %s\n", message.c_str());
    if (!scratch_root.empty()) remove_scratch(scratch_root);
    std::exit(2);
}

// The time-stamp counter's calibration, taken once at start.
double ns_per_tick = 1.0;
double clock_pair_ns = 0.0;

// ---- the echo server: the transport and the framing, and nothing else

void echo_connection(ipc_socket s) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const long got = ipc_receive(s, chunk, sizeof chunk, -1);
        if (got <= 0) break;
        buffer.append(chunk, static_cast<size_t>(got));
        size_t start = 0;
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string frame = ipc_reply_frame(0, REPLY_TEXT);
            if (!ipc_send_all(s, frame.data(), frame.size())) {
                ipc_close(s);
                return;
            }
        }
        buffer.erase(0, start);
    }
    ipc_close(s);
}

void echo_accept_loop(ipc_socket listener) {
    for (;;) {
        std::string error;
        const ipc_socket s = ipc_accept_local(listener, &error);
        if (s == IPC_NO_SOCKET) {
            std::fprintf(stderr, "bench_ipc: the echo server cannot accept: %s\n", error.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::thread(echo_connection, s).detach();
    }
}

void start_echo_server(const std::string& address) {
    std::string error;
    const ipc_socket listener = ipc_listen_local(address, &error);
    if (listener == IPC_NO_SOCKET) fail("cannot open the echo server's endpoint: " + error);
    std::thread(echo_accept_loop, listener).detach();
}

// ---- the client side

bool is_success(control_outcome outcome, const reply_answer& answer) {
    return outcome == control_outcome::answered && !answer.is_error && answer.code == 0 &&
           answer.text == REPLY_TEXT;
}

// A connection whose first command 1 has been answered, so that the serving
// thread is up before anything is timed. The registry refuses connections
// past its limit; those of the previous run may still be closing, so a
// refusal is tried again for a while.
bool open_client(control_connection* conn, const std::string& address, std::string* why) {
    const steady_deadline deadline = deadline_after_ms(CONNECT_PATIENCE_MS);
    for (;;) {
        if (control_connect(conn, address, ASK_TIMEOUT_MS, why) != control_outcome::answered) return false;
        reply_answer answer;
        const control_outcome outcome = control_ask(conn, COMMAND_1_LINE, ASK_TIMEOUT_MS, &answer, why);
        if (is_success(outcome, answer)) return true;
        control_disconnect(conn);
        const bool refused = outcome == control_outcome::answered && answer.is_error;
        if (!refused || deadline_passed(deadline)) {
            if (why->empty()) *why = "outcome " + std::to_string(static_cast<int>(outcome));
            if (outcome == control_outcome::answered) {
                *why = answer.is_error ? "ERROR " + answer.text : "REPLY " + std::to_string(answer.code) +
                                                                      " " + answer.text;
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---- one request at a time

void round_trip(benchmark::State& state, const std::string& address, const std::string& line) {
    control_connection conn;
    std::string why;
    if (!open_client(&conn, address, &why)) {
        state.SkipWithError(("cannot connect: " + why).c_str());
        return;
    }
    std::vector<int64_t> round_trip_ns;
    round_trip_ns.reserve(static_cast<size_t>(state.max_iterations));
    reply_answer answer;
    for (auto _ : state) {
        const auto start = steady::now();
        const control_outcome outcome = control_ask(&conn, line, ASK_TIMEOUT_MS, &answer, &why);
        const auto end = steady::now();
        if (!is_success(outcome, answer)) {
            state.SkipWithError(("a command 1 was not answered with recv_succ: " + why).c_str());
            break;
        }
        round_trip_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    control_disconnect(&conn);
    if (round_trip_ns.empty()) return;
    state.counters["round_trip_p50_ns"] = percentile(round_trip_ns, 0.50);
    state.counters["round_trip_p99_ns"] = percentile(round_trip_ns, 0.99);
}

void ipc_round_trip_plugin(benchmark::State& state) { round_trip(state, plugin_address, COMMAND_1_LINE); }
void ipc_round_trip_echo(benchmark::State& state) { round_trip(state, echo_address, COMMAND_1_LINE); }
void ipc_round_trip_registry(benchmark::State& state) { round_trip(state, plugin_address, BARE_ACK_LINE); }

BENCHMARK(ipc_round_trip_plugin)->Iterations(ROUND_TRIPS_PER_RUN)->UseRealTime();
BENCHMARK(ipc_round_trip_echo)->Iterations(ROUND_TRIPS_PER_RUN)->UseRealTime();
BENCHMARK(ipc_round_trip_registry)->Iterations(ROUND_TRIPS_PER_RUN)->UseRealTime();

// ---- many clients at once: each thread a client on a connection of its own

void many_clients(benchmark::State& state, const std::string& address, const std::string& line) {
    control_connection conn;
    std::string why;
    if (!open_client(&conn, address, &why)) {
        state.SkipWithError(("cannot connect: " + why).c_str());
        return;
    }
    reply_answer answer;
    for (auto _ : state) {
        const control_outcome outcome = control_ask(&conn, line, ASK_TIMEOUT_MS, &answer, &why);
        if (!is_success(outcome, answer)) {
            state.SkipWithError(("a command 1 was not answered with recv_succ: " + why).c_str());
            break;
        }
    }
    control_disconnect(&conn);
    state.SetItemsProcessed(state.iterations());
}

void ipc_clients_plugin(benchmark::State& state) { many_clients(state, plugin_address, COMMAND_1_LINE); }
void ipc_clients_echo(benchmark::State& state) { many_clients(state, echo_address, COMMAND_1_LINE); }
void ipc_clients_registry(benchmark::State& state) { many_clients(state, plugin_address, BARE_ACK_LINE); }

BENCHMARK(ipc_clients_plugin)->Threads(CLIENTS)->Iterations(REQUESTS_PER_CLIENT)->UseRealTime();
BENCHMARK(ipc_clients_echo)->Threads(CLIENTS)->Iterations(REQUESTS_PER_CLIENT)->UseRealTime();
BENCHMARK(ipc_clients_registry)->Threads(CLIENTS)->Iterations(REQUESTS_PER_CLIENT)->UseRealTime();

// ---- the run-status print under eight taking threads
//
// Each iteration is a round of three windows, one of each kind, in an order
// that rotates, between barriers of the taking threads; a noisy phase of the
// machine then falls on all three alike. The takes and the prints of every
// window are counted, and each round's plug-in window is set against its
// reference window. One take in SAMPLE_EVERY is timed with the time-stamp
// counter into the histogram of its window's kind.

constexpr int TAKERS = 8;
constexpr auto PRINT_WINDOW = std::chrono::milliseconds(10);
constexpr int PRINT_ROUNDS = 40;
constexpr int SAMPLE_EVERY = 8;

enum print_kind : int { NO_PRINTS = 0, PLUGIN_PRINTS = 1, REFERENCE_PRINTS = 2, KINDS = 3 };
constexpr int PRINTER_STOP = -1;

spin_barrier taker_barrier(TAKERS);

// Of the window that runs: written by the barrier's last thread only.
uint64_t window_deadline = 0;
int open_round = -1;
int open_kind = NO_PRINTS;
int64_t prints_at_open = 0;

std::atomic<int64_t> window_takes[PRINT_ROUNDS][KINDS];
int64_t window_prints[PRINT_ROUNDS][KINDS];  // the barrier's last thread only
alignas(CACHE_LINE) std::atomic<int64_t> prints_done{0};

struct alignas(CACHE_LINE) taker_tally {
    log_histogram latency[KINDS];  // ticks of single timed takes
    int64_t takes[KINDS];
};
taker_tally taker_tallies[TAKERS];

// What the printer thread is asked to do, and what it has settled on: a
// window starts only once the prints of the one before have ended.
alignas(CACHE_LINE) std::atomic<int> printer_request{NO_PRINTS};
alignas(CACHE_LINE) std::atomic<int> printer_doing{NO_PRINTS};

// Timed inside the reference handler's prints, in ticks; and the round
// trips of both kinds of print, in ns. Guarded, since the handler runs on
// the registry's thread for the printer's connection.
std::mutex print_timing_mutex;
log_histogram status_output_ticks;
std::vector<int64_t> print_round_trip_ns[KINDS];
std::string printer_failure;  // empty while the prints are answered

int reference_print(void* conn, uint64_t seq, uint32_t req_id) {
    uint64_t took[2];
    for (int type = 0; type < 2; ++type) {
        const uint64_t start = ticks_now();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // The plug-in's format, with the defaults' values.
        status_output("token_bucket", "%d\nmax_token: %d\ntoken: %d\ntoken_per_second: %d\n", type, 200,
                      57, 100);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        took[type] = ticks_now() - start;
    }
    {
        std::lock_guard<std::mutex> lock(print_timing_mutex);
        for (uint64_t t : took) histogram_add(status_output_ticks, t);
    }
    return zem_ipc_response(conn, seq, req_id, 0, REPLY_TEXT, 9);
}

int bare_ack(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    return zem_ipc_response(conn, seq, req_id, 0, REPLY_TEXT, 9);
}

bool is_print_answer(control_outcome outcome, const reply_answer& answer) {
    return is_success(outcome, answer) && answer.outputs.size() == 2 &&
           answer.outputs[0].tag == "token_bucket" && answer.outputs[1].tag == "token_bucket";
}

void printer(control_connection* conn) {
    reply_answer answer;
    std::string why;
    for (;;) {
        const int kind = printer_request.load(std::memory_order_acquire);
        if (kind != printer_doing.load(std::memory_order_relaxed)) {
            printer_doing.store(kind, std::memory_order_release);
        }
        if (kind == PRINTER_STOP) return;
        if (kind == NO_PRINTS) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        const std::string& line = kind == PLUGIN_PRINTS ? PLUGIN_STATUS_LINE : REFERENCE_STATUS_LINE;
        const auto start = steady::now();
        const control_outcome outcome = control_ask(conn, line, ASK_TIMEOUT_MS, &answer, &why);
        const auto end = steady::now();
        std::lock_guard<std::mutex> lock(print_timing_mutex);
        if (!is_print_answer(outcome, answer)) {
            if (printer_failure.empty()) printer_failure = "a print was not answered as expected: " + why;
            continue;
        }
        print_round_trip_ns[kind].push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        prints_done.fetch_add(1, std::memory_order_relaxed);
    }
}

void switch_printer(int kind) {
    printer_request.store(kind, std::memory_order_release);
    while (printer_doing.load(std::memory_order_acquire) != kind) std::this_thread::yield();
}

// Between windows, on the barrier's last thread: the prints of the window
// that ended are counted once the printer has finished the one it was
// serving, and the next window starts with the printer on its kind.
void close_window() {
    switch_printer(NO_PRINTS);
    if (open_round >= 0) window_prints[open_round][open_kind] = prints_done.load() - prints_at_open;
}

void open_window(int round, int kind, uint64_t window_ticks) {
    close_window();
    open_round = round;
    open_kind = kind;
    prints_at_open = prints_done.load();
    switch_printer(kind);
    window_deadline = ticks_now() + window_ticks;
}

double ticks_percentile_ns(const log_histogram& histogram, double fraction) {
    return histogram_percentile(histogram, fraction) * ns_per_tick;
}

void print_under_takes(benchmark::State& state) {
    const int me = state.thread_index();
    if (state.threads() != TAKERS || state.max_iterations > PRINT_ROUNDS) {
        state.SkipWithError("runs on exactly TAKERS threads, at most PRINT_ROUNDS rounds");
        return;
    }
    taker_tally& tally = taker_tallies[me];
    for (int kind = 0; kind < KINDS; ++kind) {
        histogram_clear(tally.latency[kind]);
        tally.takes[kind] = 0;
    }
    control_connection conn;
    std::thread printer_thread;
    if (me == 0) {
        histogram_clear(status_output_ticks);
        for (auto& samples : print_round_trip_ns) samples.clear();
        printer_failure.clear();
        std::string why;
        if (!open_client(&conn, plugin_address, &why)) fail("the printer cannot connect to " + plugin_address + ": " + why);
        printer_request.store(NO_PRINTS);
        printer_doing.store(NO_PRINTS);
        open_round = -1;
        for (auto& round : window_takes) {
            for (auto& takes : round) takes.store(0);
        }
        printer_thread = std::thread(printer, &conn);
    }
    const auto window_ticks = static_cast<uint64_t>(
        std::chrono::duration<double, std::nano>(PRINT_WINDOW).count() / ns_per_tick);
    const int type = me % 2;
    int first = 0;
    int sink = 0;

    int round = 0;
    for (auto _ : state) {
        for (int w = 0; w < KINDS; ++w) {
            const int kind = (first + w) % KINDS;
            taker_barrier.arrive_and_wait([&] { open_window(round, kind, window_ticks); });
            const uint64_t deadline = window_deadline;
            log_histogram& latency = tally.latency[kind];
            int64_t takes = 0;
            uint64_t end = 0;
            do {
                for (int i = 0; i < SAMPLE_EVERY - 1; ++i) sink += plugin_take_fn(type, 1);
                const uint64_t start = ticks_now();
                std::atomic_signal_fence(std::memory_order_seq_cst);
                sink += plugin_take_fn(type, 1);
                std::atomic_signal_fence(std::memory_order_seq_cst);
                end = ticks_now();
                histogram_add(latency, end - start);
                takes += SAMPLE_EVERY;
            } while (end < deadline);
            tally.takes[kind] += takes;
            window_takes[round][kind].fetch_add(takes, std::memory_order_relaxed);
        }
        first = (first + 1) % KINDS;
        ++round;
    }
    benchmark::DoNotOptimize(sink);
    taker_barrier.arrive_and_wait([] {
        close_window();
        switch_printer(PRINTER_STOP);
    });
    if (me != 0) return;
    printer_thread.join();
    control_disconnect(&conn);
    if (!printer_failure.empty()) {
        state.SkipWithError(printer_failure.c_str());
        return;
    }

    log_histogram merged[KINDS];
    for (int kind = 0; kind < KINDS; ++kind) {
        merged[kind] = taker_tallies[0].latency[kind];
        for (int t = 1; t < TAKERS; ++t) histogram_merge(merged[kind], taker_tallies[t].latency[kind]);
    }
    const char* names[KINDS] = {"quiet", "plugin", "reference"};
    for (int kind = 0; kind < KINDS; ++kind) {
        const std::string name = names[kind];
        state.counters["take_p50_ns_" + name] = ticks_percentile_ns(merged[kind], 0.50);
        state.counters["take_p99_ns_" + name] = ticks_percentile_ns(merged[kind], 0.99);
        state.counters["take_p999_ns_" + name] = ticks_percentile_ns(merged[kind], 0.999);
        state.counters["take_p9999_ns_" + name] = ticks_percentile_ns(merged[kind], 0.9999);
        int64_t takes = 0;
        for (const taker_tally& each : taker_tallies) takes += each.takes[kind];
        state.counters["takes_per_window_" + name] = double(takes) / double(state.iterations());
        state.counters["takes_per_s_" + name] =
            double(takes) / double(state.iterations()) / std::chrono::duration<double>(PRINT_WINDOW).count();
    }
    for (int kind : {PLUGIN_PRINTS, REFERENCE_PRINTS}) {
        std::vector<int64_t>& samples = print_round_trip_ns[kind];
        if (samples.empty()) {
            state.SkipWithError("no print was answered in a window of prints");
            return;
        }
        const std::string name = names[kind];
        state.counters["print_p50_ns_" + name] = percentile(samples, 0.50);
        state.counters["prints_per_window_" + name] = double(samples.size()) / double(state.iterations());
    }
    // Each taking thread meets every plug-in print once, when the print
    // holds its bucket: the taking time a thread loses in a round's plug-in
    // window against its reference window, per print, is how long that one
    // take waited (and whatever the lock's hand-over after it cost).
    const double window_ns = std::chrono::duration<double, std::nano>(PRINT_WINDOW).count();
    std::vector<double> delays;
    for (int r = 0; r < round; ++r) {
        const double reference_takes = double(window_takes[r][REFERENCE_PRINTS].load());
        const double prints = double(window_prints[r][PLUGIN_PRINTS]);
        if (reference_takes <= 0 || prints <= 0) continue;
        const double lost = 1.0 - double(window_takes[r][PLUGIN_PRINTS].load()) / reference_takes;
        delays.push_back(lost * window_ns / prints);
    }
    if (delays.empty()) {
        state.SkipWithError("no round with prints and takes");
        return;
    }
    state.counters["take_delay_per_print_ns"] = median(delays);
    state.counters["status_output_p50_ns"] = ticks_percentile_ns(status_output_ticks, 0.50);
    state.counters["status_output_p99_ns"] = ticks_percentile_ns(status_output_ticks, 0.99);
    state.counters["status_output_p9999_ns"] = ticks_percentile_ns(status_output_ticks, 0.9999);
    state.counters["clock_pair_ns"] = clock_pair_ns;
}

BENCHMARK(print_under_takes)->Threads(TAKERS)->Iterations(PRINT_ROUNDS)->UseRealTime();

// ---- start-up

// A scratch agent root of a short path, so that the socket's path fits a
// Unix socket address without any detour.
std::filesystem::path make_agent_root() {
    const std::filesystem::path scratch = make_scratch_root("/tmp", "tbi");
    if (scratch.empty()) fail("cannot create a scratch folder");
    scratch_root = scratch;
    // The address then follows from the root, as an agent's does.
    unsetenv(IPC_ENDPOINT_SETTING);
    return scratch;
}

void load_plugin() {
    plugin_functions plugin;
    std::string error;
    if (!bench_start_plugin(&plugin, &error)) fail(error);
    plugin_take_fn = plugin.take;
    const query_fn query = plugin.count;

    // Registered first, active later: the print benchmark takes from both
    // buckets, so both must be there.
    const steady_deadline deadline = deadline_after_ms(READY_TIMEOUT_MS);
    ipc_handler_ops registered{};
    while (ipc_registered_ops(PLUGIN_HANDLER_NAME, &registered) != 0 || query(0) == TB_ERR_NOT_READY) {
        if (deadline_passed(deadline)) fail("the plug-in never registered tk_hdl and became ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    plugin_address = ipc_endpoint_address();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const tick_calibration calibration = calibrate_ticks();
    ns_per_tick = calibration.ns_per_tick;
    clock_pair_ns = calibration.clock_pair_ns;
    const std::filesystem::path scratch = make_agent_root();
    load_plugin();
    ipc_handler_ops reference{};
    reference.print_status = reference_print;
    if (reg_ipc_handler(REFERENCE_PRINT_HANDLER, &reference) != 0) fail("cannot register the reference print");
    ipc_handler_ops ack{};
    ack.on_request = bare_ack;
    if (reg_ipc_handler(BARE_ACK_HANDLER, &ack) != 0) fail("cannot register the bare handler");
    echo_address = (scratch / "echo" / "echo.sock").string();
    start_echo_server(echo_address);

    benchmark::AddCustomContext("ipc_endpoint", "unix socket");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    remove_scratch(scratch);
    return 0;
}
