#include <cerrno>

#include "liveness_test_support.h"

int keepalive_held_elsewhere_errno() { return EWOULDBLOCK; }
