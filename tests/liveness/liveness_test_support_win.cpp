/*
 * Supplies the Windows values: the errno of a refused lock and a per-process pipe name.
 */
#include <windows.h>

#include <cerrno>

#include "liveness_test_support.h"

int keepalive_held_elsewhere_errno() { return EBUSY; }

std::string private_ipc_endpoint() {
    return "\\\\.\\pipe\\tb_liveness_" + std::to_string(GetCurrentProcessId());
}
