// A path too long for sun_path is reached through /proc/self/fd, where
// Linux lets a path go through an open folder descriptor.
#include "wire_unix_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "os_path.h"

namespace {

constexpr const char* FD_FOLDER = "/proc/self/fd";
// A socket's path is the system's own: only "/" separates.
constexpr const char* SOCKET_PATH_SEPARATOR = "/";

}  // namespace

std::string unix_socket_folder(const std::string& path) {
    std::string folder;
    std::string name;
    path_split(path, &folder, &name, SOCKET_PATH_SEPARATOR);
    return folder;
}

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
        std::string folder;
        std::string name;
        path_split(path, &folder, &name, SOCKET_PATH_SEPARATOR);
        reach = std::string(FD_FOLDER) + "/" + std::to_string(folder_fd) + "/" + name;
        if (reach.size() >= sizeof out->sun_path) {
            *error = "the socket's file name is too long for a Unix socket: " + path;
            return false;
        }
    }
    std::memcpy(out->sun_path, reach.c_str(), reach.size() + 1);
    return true;
}
