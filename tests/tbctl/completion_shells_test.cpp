// The completion scripts in the shells they are for: bash and zsh load the
// script tbctl prints and complete a command, an option and a folder by
// asking that tbctl. (PowerShell is not among Debian's packages, so its
// script is held only to its text: command_line_test.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "scratch_root.h"

namespace {

std::string shell_at(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/"}) {
        const std::string path = std::string(folder) + name;
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}

// The candidates a shell's completion gives after `typed`, one a line.
std::string completed(const std::string& shell, const std::string& script) {
    std::string out;
    std::string err;
    EXPECT_EQ(run_child_output(shell, {"-c", script}, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    return out;
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// bash: the function the script registers, called as bash calls it.
std::string bash_completes(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& word : words) array += " " + quoted(word);
    return completed(shell_at("bash"), "source <(" + quoted(TBCTL_PROGRAM) + " completion bash) || exit 9\n"
                                       "complete -p tbctl >/dev/null || exit 8\n"
                                       "COMP_WORDS=(" + quoted(TBCTL_PROGRAM) + array + ")\n"
                                       "COMP_CWORD=" + std::to_string(words.size()) + "\n"
                                       "_tbctl\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
}

TEST(completion_in_bash, completes_a_command_an_option_and_a_folder) {
    ASSERT_NE(shell_at("bash"), "");
    EXPECT_EQ(bash_completes({"st"}), "status\n");
    EXPECT_EQ(bash_completes({"watch", "--ta"}), "--take\n--take0\n--take1\n");
    EXPECT_EQ(bash_completes({"--json", "count", ""}), "0\n1\n");
    const std::filesystem::path folder = make_scratch_folder(temporary_folder(), "tbctl_completion");
    ASSERT_FALSE(folder.empty());
    std::filesystem::create_directory(folder / "agent_root");
    EXPECT_EQ(bash_completes({"--root", (folder / "agent_r").string()}), (folder / "agent_root").string() + "\n");
    remove_scratch(folder);
}

// zsh: the script loaded after compinit registers its function for tbctl;
// the function, called as the completion system calls it, hands compadd
// the candidates (here a stand-in that prints them).
std::string zsh_completes(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& word : words) array += " " + quoted(word);
    return completed(shell_at("zsh"),
                     "autoload -U compinit && compinit -u -D || exit 9\n"
                     "source <(" + quoted(TBCTL_PROGRAM) + " completion zsh) || exit 9\n"
                     "[[ ${_comps[tbctl]} == _tbctl ]] || exit 8\n"
                     "compadd() { [[ $1 == -- ]] && shift; print -rl -- \"$@\" }\n"
                     "_files() { print -r -- \"(files $*)\" }\n"
                     "words=(" + quoted(TBCTL_PROGRAM) + array + ")\n"
                     "CURRENT=" + std::to_string(words.size() + 1) + "\n"
                     "_tbctl\n");
}

TEST(completion_in_zsh, completes_a_command_an_option_and_a_folder) {
    ASSERT_NE(shell_at("zsh"), "") << "zsh is missing: scripts/install-deps installs it";
    EXPECT_EQ(zsh_completes({"st"}), "status\n");
    EXPECT_EQ(zsh_completes({"watch", "--ta"}), "--take\n--take0\n--take1\n");
    EXPECT_EQ(zsh_completes({"help", "che"}), "check-config\n");
    EXPECT_EQ(zsh_completes({"--root", ""}), "(files -/)\n");
    EXPECT_EQ(zsh_completes({"check-config", ""}), "(files )\n");
}

}  // namespace
