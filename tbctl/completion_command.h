// tbctl completion: the scripts of tbctl/completion/ as `tbctl completion
// SHELL` prints them, and the candidates for the word being typed, from the
// command line as the table defines it (command_line.h), which those
// scripts ask for through `tbctl __complete`.
#ifndef TBCTL_COMPLETION_COMMAND_H
#define TBCTL_COMPLETION_COMMAND_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

// What the word being typed may become: some words, or whatever files or
// folders the shell finds.
struct completion_reply {
    enum class kind { words, files, folders } of = kind::words;
    std::vector<std::string> words;  // begun by the word typed so far
};

// The candidates after the words `before` (those after tbctl's own name)
// for the word `current`, typed in part.
completion_reply complete_words(const CLI::App& app, const std::vector<std::string>& before,
                                const std::string& current);

// The hidden command the scripts call, "__complete", and what it prints: a
// line of the kind ("words", "files" or "folders"), then one word a line.
constexpr const char* COMPLETE_COMMAND = "__complete";
std::string completion_reply_text(const completion_reply& reply);

// The arguments after "__complete": the number of words before the word
// being typed, those words, then that word unless it is still empty. False
// when they are not that.
bool completion_request(const std::vector<std::string>& arguments, std::vector<std::string>* before,
                        std::string* current);

// Answers the arguments after "__complete": prints the reply and gives
// EXIT_OK, or EXIT_USAGE when they are no question.
int completion_answer(const CLI::App& app, const std::vector<std::string>& arguments);

// The shells `tbctl completion SHELL` writes a script for.
const std::vector<std::string>& completion_shells();

// The script for `shell` (completion_shells()); empty for another.
std::string completion_script(const std::string& shell);

#endif
