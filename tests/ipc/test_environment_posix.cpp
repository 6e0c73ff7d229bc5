#include "ipc_test_support.h"

void slow_down_thread_ends() {}
