// The address of a Unix socket file, for the endpoint's clients and for
// the registry that binds it (POSIX only).
#ifndef WIRE_WIRE_UNIX_SOCKET_H
#define WIRE_WIRE_UNIX_SOCKET_H

#include <sys/un.h>

#include <string>

// The socket address of `path`. sun_path holds 107 bytes and a test's
// scratch folder can be deeper than that: such a path is reached through
// `folder_fd`, an open descriptor of its folder, which must stay open until
// bind or connect has returned. False, with the reason in *error, when the
// path cannot be reached so.
bool unix_socket_address(const std::string& path, int folder_fd, sockaddr_un* out, std::string* error);

// True when `path` is too long to be named directly and needs its folder's
// descriptor.
bool unix_socket_needs_folder(const std::string& path);

// The folder of `path` ("." for a bare name, "/" at the top).
std::string unix_socket_folder(const std::string& path);

#endif
