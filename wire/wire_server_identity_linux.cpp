// The server's user on Linux: the kernel keeps the credentials of the
// process that made the listening socket and hands them to each client on
// its own connected socket (SO_PEERCRED), so no server can claim another's.
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "os_posix.h"
#include "wire_server_identity.h"

namespace {

constexpr uid_t ROOT_UID = 0;

// The user's name, or empty when the user database has none.
std::string user_name(uid_t uid) {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    return found->pw_name;
}

}  // namespace

bool ipc_server_is_trusted(ipc_socket s, std::string* who) {
    ucred server{};
    socklen_t length = sizeof server;
    if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_PEERCRED, &server, &length) != 0) {
        *who = std::string("a process whose user cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    const std::string name = user_name(server.uid);
    *who = uid_text(server.uid);
    if (!name.empty()) *who += " (" + name + ")";
    // 0: the server runs in a process namespace that this one cannot see.
    if (server.pid > 0) *who += ", pid " + std::to_string(server.pid);
    if (server.uid == geteuid() || server.uid == ROOT_UID) return true;
    *who += ", neither this user nor root";
    return false;
}
