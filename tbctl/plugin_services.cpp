#include "plugin_services.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "libzembase.h"

// The library's timer reference is opaque to the plug-in, which never reads
// it; one stands for every arming here.
struct cl_timer {};

namespace {

plugin_log_sink log_sink;

bool timer_armed = false;
plugin_timer armed_timer;
cl_timer timer_reference;

// Two buckets, one handle each; the plug-in creates them once.
char mutex_handles[2];
int mutexes_made = 0;

std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

plugin_log_sink plugin_services_log_to(plugin_log_sink sink) { return std::exchange(log_sink, std::move(sink)); }

bool plugin_services_take_timer(plugin_timer* timer) {
    if (!timer_armed) return false;
    *timer = armed_timer;
    timer_armed = false;
    return true;
}

extern "C" int error_output(int level, const char*, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    if (log_sink) log_sink(level, text);
    return 0;
}

// tbctl runs the table on one thread: a lock has nothing to keep out.
extern "C" int th_mutex_init(th_mutex_t* mutex) {
    if (mutexes_made == static_cast<int>(sizeof mutex_handles)) return -1;
    *mutex = &mutex_handles[mutexes_made++];
    return 0;
}
extern "C" int th_mutex_lock(th_mutex_t) { return 0; }
extern "C" int th_mutex_unlock(th_mutex_t) { return 0; }
extern "C" int th_mutex_destroy(th_mutex_t) { return 0; }

extern "C" cl_timer* cl_timer_start(uint32_t delay_ms, cl_timer_cb callback, void* arg) {
    armed_timer = {delay_ms, callback, arg};
    timer_armed = true;
    return &timer_reference;
}
