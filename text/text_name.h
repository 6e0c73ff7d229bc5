// The names that the agent's registries hold and its wire carries: an IPC
// handler's, a module's in the liveness registry, a tag of the run-status
// print. One rule for all of them, so that a name one of them takes is one
// every other can carry.
#ifndef TEXT_TEXT_NAME_H
#define TEXT_TEXT_NAME_H

#include <cstddef>
#include <string_view>

constexpr size_t TEXT_NAME_MAX = 63;

// Whether `text` is such a name: 1 to TEXT_NAME_MAX bytes, each a letter,
// a digit, "_", "." or "-".
bool text_is_name(std::string_view text);

#endif
