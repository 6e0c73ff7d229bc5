// tbctl's own definitions of the agent services that the plug-in's units
// built into tbctl call (the settings stage for check-config and replay, the
// bucket table for replay): the log, the bucket locks and the timer. tbctl
// runs those units on one thread, and drives the refill tick itself from a
// simulated clock, so the services only record what the units hand them.
#ifndef TBCTL_PLUGIN_SERVICES_H
#define TBCTL_PLUGIN_SERVICES_H

#include <cstdint>
#include <functional>
#include <string>

#include "cl_ev.h"

// Receives each record the plug-in's code logs: its level and its text as
// formatted.
using plugin_log_sink = std::function<void(int level, const std::string& text)>;

// Sends the plug-in's records to `sink` from now on (an empty one drops
// them, as before any is set); returns the sink it replaces.
plugin_log_sink plugin_services_log_to(plugin_log_sink sink);

// One timer armed by the plug-in: the callback to run after the delay.
struct plugin_timer {
    uint32_t delay_ms = 0;
    cl_timer_cb callback = nullptr;
    void* arg = nullptr;
};

// The timer armed last, if one was armed since the last call: the caller
// now owns running it. False when none was.
bool plugin_services_take_timer(plugin_timer* timer);

#endif
