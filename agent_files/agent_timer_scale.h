// Test-only: the setting of our event-loop stand-in that makes its timers
// that many times faster, so that tests see timers of many seconds fire
// within milliseconds. The heartbeat then comes that many times as often,
// so whoever judges it divides the budget by the same number: both read the
// setting here, by one rule. The agent's own event loop knows no such
// setting.
#ifndef AGENT_FILES_AGENT_TIMER_SCALE_H
#define AGENT_FILES_AGENT_TIMER_SCALE_H

#include <cstdint>

constexpr const char* TIMER_SCALE_SETTING = "CL_EV_TIMER_SCALE";

// The scale the setting asks for, from the C runtime's environment: a whole
// number from 1 to 4294967295; 1 when it is unset or anything else.
uint32_t timer_scale_setting();

#endif
