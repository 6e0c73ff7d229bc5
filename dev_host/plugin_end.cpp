#include "plugin_end.h"

#include <cstdio>
#include <thread>

#include "cl_ev_stop.h"

void plugin_end_the_run() {
    std::printf("ending the event loops; the plug-in ends the process (status 1)\n");
    std::fflush(stdout);
    cl_event_loop_stop_all();
    // The plug-in's shutdown ends the process; getting past this means it never ran.
    std::this_thread::sleep_for(PLUGIN_END_GRACE);
}
