#include <sys/syscall.h>
#include <unistd.h>

#include "thread_id.h"

uint64_t this_thread_id() { return static_cast<uint64_t>(syscall(SYS_gettid)); }
