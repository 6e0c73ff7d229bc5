#include "host_signals.h"

void host_signals_keep_file_limit_from_ending_the_process() {}
