// A path too long for sun_path is reached through /proc/self/fd, where
// Linux lets a path go through an open folder descriptor.
#include "unix_socket_address.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr const char* FD_FOLDER = "/proc/self/fd";

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string unix_socket_folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // A slash at position 0 is itself the folder: "/a.sock" gives "/", where cutting before the
    // slash would leave nothing.
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path as long as the array leaves no room for the closing zero byte, hence >= and not >. The
// address function below makes the same test, so the two must change together.
bool unix_socket_needs_folder(const std::string& path) { return path.size() >= sizeof(sockaddr_un{}.sun_path); }

bool unix_socket_address(const std::string& path, int folder_fd, sockaddr_un* out, std::string* error) {
    *out = sockaddr_un{};
    out->sun_family = AF_UNIX;
    std::string reach = path;
    if (path.size() >= sizeof out->sun_path) {
        if (folder_fd < 0 || access(FD_FOLDER, X_OK) != 0) {
            *error = "the socket path is too long for a Unix socket (" + std::to_string(path.size()) +
                     " bytes, at most " + std::to_string(sizeof out->sun_path - 1) + "): " + path;
            return false;
        }
        // With descriptor 5, a long path ending in "/a.sock" becomes "/proc/self/fd/5/a.sock".
        // Only the file name still counts towards the limit, which is checked again next.
        reach = std::string(FD_FOLDER) + "/" + std::to_string(folder_fd) + "/" + name_of(path);
        if (reach.size() >= sizeof out->sun_path) {
            *error = "the socket's file name is too long for a Unix socket: " + path;
            return false;
        }
    }
    // The extra byte is the closing zero; both length checks above leave room for it.
    std::memcpy(out->sun_path, reach.c_str(), reach.size() + 1);
    return true;
}
