#include "zembase_file_calls.h"

extern "C" os_file_call_table* zembase_file_calls(void) { return &os_file_calls; }
