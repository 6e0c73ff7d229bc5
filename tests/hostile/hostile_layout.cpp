/*
 * Reads back the state of files and folders, and runs a call that may block under a time limit.
 * File-system errors come back as an empty print or a shorter listing.
 */
#include "hostile_layout.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

file_print print_of(const fs::path& path) {
    file_print print;
    std::error_code error;
    // symlink_status does not follow a link, so a link, FIFO or device leaves here, before an open
    // that could block or a read without end.
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return print;
    std::ifstream in(path, std::ios::binary);
    print.exists = static_cast<bool>(in);
    print.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    print.written = fs::last_write_time(path, error);
    return print;
}

std::string listing_of(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
}

bool returns_within_bound(const std::function<void()>& call) {
    struct shared_state {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    // Owned by both threads: after a timeout this function returns while the detached runner may
    // still lock the mutex and set done.
    auto state = std::make_shared<shared_state>();
    std::thread runner([state, call] {
        call();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate is tested before the first wait, so a call that finished early is not missed.
    const bool done = state->changed.wait_for(lock, std::chrono::seconds(HOSTILE_CALL_BOUND_S),
                                              [&] { return state->done; });
    lock.unlock();
    // A thread that has returned is joined; only a blocked one is let go,
    // and the process ends with the failed test.
    if (done) runner.join();
    else runner.detach();
    return done;
}
