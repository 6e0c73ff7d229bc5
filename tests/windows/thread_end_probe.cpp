// Shows a fault of the Windows build's thread library, by hand, not as a
// test: threads that are detached while they end. Four threads start short
// threads, wait until each has run and detach it, while a module loaded last
// makes every thread's end take a millisecond, as the many modules of a
// host process do. The library recycles the record of a detached thread at
// once, though the thread, having returned, is still ending and is told of
// its end through the record later; that last step marks the record's next
// owner as ended, the next detach recycles it again while that owner runs,
// and a thread soon starts without its argument.
//   thread_end_probe.exe detach   crashes (null read) or hangs within seconds
//   thread_end_probe.exe join     the same threads joined: always completes
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

std::atomic<long> ran{0};

void start_then_detach() {
    std::promise<void> started;
    std::future<void> running = started.get_future();
    std::thread thread([&started] {
        started.set_value();
        ran.fetch_add(1);
    });
    running.wait();
    thread.detach();
}

}  // namespace

int main(int argc, char** argv) {
    const bool detach = argc > 1 && std::strcmp(argv[1], "detach") == 0;
    if (!LoadLibraryA("slow_thread_exit.dll")) {
        std::fprintf(stderr, "cannot load slow_thread_exit.dll: error %lu\n", GetLastError());
        return 2;
    }
    std::vector<std::thread> starters;
    for (int s = 0; s < 4; ++s) {
        starters.emplace_back([detach] {
            for (int i = 0; i < 1000; ++i) {
                // Now and then a pause, so that threads do not pile up.
                if (i % 8 == 7) Sleep(2);
                if (detach) start_then_detach();
                else std::thread([] { ran.fetch_add(1); }).join();
            }
        });
    }
    for (std::thread& starter : starters) starter.join();
    std::printf("%s: %ld threads ran\n", detach ? "detach" : "join", ran.load());
    return 0;
}
