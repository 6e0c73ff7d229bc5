#include "watch_asker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct watch_asker {
    std::function<watch_exchange()> exchange;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;     // an exchange is to be made or is being made
    bool answered = false;  // its result is in `result`
    bool ending = false;
    watch_exchange result;
    std::thread thread;
};

namespace {

void serve(watch_asker* asker) {
    std::unique_lock<std::mutex> lock(asker->mutex);
    for (;;) {
        asker->changed.wait(lock, [asker] { return asker->ending || (asker->asked && !asker->answered); });
        if (asker->ending) return;
        lock.unlock();
        watch_exchange result = asker->exchange();
        lock.lock();
        asker->result = std::move(result);
        asker->answered = true;
        asker->changed.notify_all();
    }
}

}  // namespace

watch_asker* watch_asker_start(std::function<watch_exchange()> exchange) {
    watch_asker* asker = new watch_asker;
    asker->exchange = std::move(exchange);
    asker->thread = std::thread(serve, asker);
    return asker;
}

bool watch_asker_ask(watch_asker* asker, const std::function<bool()>& stop_requested, int poll_ms,
                     watch_exchange* out) {
    std::unique_lock<std::mutex> lock(asker->mutex);
    asker->asked = true;
    asker->answered = false;
    asker->changed.notify_all();
    // The stop comes from a signal handler, which cannot wake this wait: it
    // is looked at between slices.
    while (!asker->answered) {
        if (stop_requested()) return false;
        asker->changed.wait_for(lock, std::chrono::milliseconds(poll_ms));
    }
    asker->asked = false;
    *out = std::move(asker->result);
    return true;
}

bool watch_asker_pending(const watch_asker* asker) {
    std::lock_guard<std::mutex> lock(asker->mutex);
    return asker->asked && !asker->answered;
}

void watch_asker_end(watch_asker* asker) {
    {
        std::lock_guard<std::mutex> lock(asker->mutex);
        asker->ending = true;
        asker->changed.notify_all();
    }
    asker->thread.join();
    delete asker;
}
