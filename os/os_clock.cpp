#include "os_clock.h"

using steady = std::chrono::steady_clock;

int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

steady_deadline deadline_after_ms(int ms) { return steady::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms); }

int deadline_ms_left(steady_deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool deadline_passed(steady_deadline deadline) { return steady::now() >= deadline; }
