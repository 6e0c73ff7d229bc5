/*
 * Supplies the POSIX values: the errno of a refused lock and a socket path carrying the process
 * id.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "liveness_test_support.h"

int keepalive_held_elsewhere_errno() { return EWOULDBLOCK; }

std::string private_ipc_endpoint() {
    // Short, as socket paths must be.
    return (std::filesystem::temp_directory_path() /
            ("tb-liveness-" + std::to_string(getpid()) + ".sock"))
        .string();
}
