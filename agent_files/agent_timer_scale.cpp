#include "agent_timer_scale.h"

#include <cstdlib>

#include "text_integer.h"

uint32_t timer_scale_setting() {
    const char* text = std::getenv(TIMER_SCALE_SETTING);
    int64_t scale = 0;
    if (!text || !whole_int64(text, &scale) || scale < 1 || scale > UINT32_MAX) return 1;
    return static_cast<uint32_t>(scale);
}
