// Paths as text, without touching the file system: where a path's folder
// ends and its name begins, and a path's plain spelling.
#ifndef OS_OS_PATH_H
#define OS_OS_PATH_H

#include <string>

// The separators of the agent's paths: "/", and "\" too, which Windows
// takes as well.
constexpr const char* PATH_SEPARATORS = "/\\";

// The folder part of `path` and the name after its last separator, one of
// `separators`. A bare name is in "."; a name right under the top folder
// keeps the top's own separator ("/tmp" is "/" and "tmp").
void path_split(const std::string& path, std::string* folder, std::string* name,
                const char* separators = PATH_SEPARATORS);

// `path` with "." and "dir/.." taken away and no separator at its end
// (except a root's own), without touching the file system.
std::string path_normalised(const std::string& path);

#endif
