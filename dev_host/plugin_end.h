// The end of a host's run, as the agent ends it: every event loop is told
// to end, and the plug-in's shutdown then ends the process with status 1.
#ifndef DEV_HOST_PLUGIN_END_H
#define DEV_HOST_PLUGIN_END_H

#include <chrono>

// How long the plug-in gets to end the process once its loop is told to end.
constexpr std::chrono::seconds PLUGIN_END_GRACE{10};

// Says so on stdout, ends every event loop and waits PLUGIN_END_GRACE.
// Returns only when the process outlived that: the plug-in's worker does
// not run.
void plugin_end_the_run();

#endif
