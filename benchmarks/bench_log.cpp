// What a record of the base library's log costs, on its write path: one
// formatted record appended to the log's file by error_output, from one
// thread and from four at once, with the file rotated at its default bound
// as an agent's log is. The system call that appends is most of it; the
// rest is formatting, the time stamp and claiming room in the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "libzembase.h"
#include "process_environment.h"
#include "scratch_root.h"

namespace {

constexpr int LEVEL = 3;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_log: %s\n", what);
    std::exit(1);
}

// A record of about a hundred bytes, the size of the plug-in's own.
void log_record(benchmark::State& state) {
    int count = 0;
    for (auto _ : state) {
        const int result = error_output(LEVEL, "bench_log.cpp", 1, "take refused for bucket %d: %d tokens asked",
                                        state.thread_index(), ++count);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(log_record)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path scratch = make_scratch_folder(temporary_folder(), "tb-log-bench");
    if (scratch.empty()) fail("cannot create a scratch folder");
    set_environment("ZEM_LOG_MAX_BYTES", "");
    if (autolog_init((scratch / "agent" / "token_bucket").string().c_str(), 5) != 0) fail("cannot open the log");
    benchmark::RunSpecifiedBenchmarks();
    autolog_deinit();
    benchmark::Shutdown();
    remove_scratch(scratch);
    return 0;
}
