// The command word of a tbctl command line, found before the full parse so
// that a mistyped command is named as such, with the nearest real one.
#ifndef TBCTL_COMMAND_WORD_H
#define TBCTL_COMMAND_WORD_H

#include <string>
#include <vector>

// The first argument that is neither an option nor the value of one of
// `value_options` (given as "--root" and the like; "--root=DIR" needs no
// skip). Empty when there is none.
std::string command_word(int argc, const char* const* argv, const std::vector<std::string>& value_options);
// Where that argument is in argv; 0 when there is none.
int command_word_at(int argc, const char* const* argv, const std::vector<std::string>& value_options);

// The command (or option) of `commands` nearest to `word`: one that `word` begins, or
// else one within two edits (a letter added, dropped, changed, or two
// neighbours swapped), the fewest winning, the first listed on a tie.
// Empty when none is that near.
std::string nearest_command(const std::string& word, const std::vector<std::string>& commands);

// The edits between two words: a letter added, dropped or changed, or two
// neighbours swapped, each counting one.
size_t edit_distance(const std::string& a, const std::string& b);

#endif
