// What a reviewer checks of a shipped Linux binary, from what readelf reads
// in it: full RELRO (the GOT read-only once loaded, every symbol bound at
// load), a stack that is never executable, no segment both writable and
// executable, the stack protector (the binary calls __stack_chk_fail, so
// some function of it checks its canary), and for the plug-in exactly its
// three functions exported. The check is shown to turn away a library that
// breaks each rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "plugin_loader.h"
#include "text_match.h"

namespace {

const std::vector<std::string> PLUGIN_EXPORTS = {"mox_token_bucket_init", "_get_token_bucket", "_get_curr_token_num"};

// readelf's account of `what` in `binary`; a failure of the case when it
// cannot give one.
std::string read_elf(const std::string& binary, const std::string& what) {
    const child_output read = run_program(TB_READELF, {what, "-W", binary});
    EXPECT_EQ(read.status, 0) << TB_READELF << " " << what << " " << binary << ": " << read.err;
    return read.out;
}

// The names of the symbols the dynamic table defines, as
// "... GLOBAL DEFAULT 12 name@version".
std::vector<std::string> exported_names(const std::string& symbols) {
    std::vector<std::string> names;
    for (const std::string& line : all_matches(symbols, "\\n[^\\n]+ (GLOBAL|WEAK) +(DEFAULT|PROTECTED) +[0-9]+ [^\\n]+")) {
        std::string name = line.substr(line.rfind(' ') + 1);
        name = name.substr(0, name.find('@'));
        names.push_back(name);
    }
    return names;
}

// What breaks the rules in `binary`, one text each, in the order of the
// rules above; none for a hardened binary. Its exports are held to
// `exports` when it is given.
std::vector<std::string> breaches(const std::string& binary, const std::optional<std::vector<std::string>>& exports) {
    std::vector<std::string> found;
    const std::string segments = read_elf(binary, "--program-headers");
    if (!contains_match(segments, "\\n +GNU_RELRO ")) found.push_back("no RELRO segment");
    if (!contains_match(segments, "\\n +GNU_STACK [^\\n]* RW  ")) {
        found.push_back("asks for an executable stack (or says nothing of its stack)");
    }
    for (const std::string& load : all_matches(segments, "\\n +LOAD [^\\n]*")) {
        if (load.find(" RWE ") != std::string::npos) found.push_back("a segment both writable and executable:" + load);
    }
    const std::string dynamic = read_elf(binary, "--dynamic");
    if (!contains_match(dynamic, "\\(FLAGS\\)[^\\n]*BIND_NOW") && !contains_match(dynamic, "\\(FLAGS_1\\)[^\\n]*NOW")) {
        found.push_back("binds its symbols lazily: RELRO is partial");
    }
    const std::string symbols = read_elf(binary, "--dyn-syms");
    if (!contains_match(symbols, " UND __stack_chk_fail(@|\\n)")) {
        found.push_back("no stack protector: it never calls __stack_chk_fail");
    }
    if (exports) {
        const std::vector<std::string> names = exported_names(symbols);
        for (const std::string& name : names) {
            if (std::find(exports->begin(), exports->end(), name) == exports->end()) {
                found.push_back("unexpected export: " + name);
            }
        }
        for (const std::string& name : *exports) {
            if (std::find(names.begin(), names.end(), name) == names.end()) found.push_back("missing export: " + name);
        }
    }
    return found;
}

TEST(release, plugin_is_hardened_and_exports_exactly_the_three_names) {
    EXPECT_THAT(breaches(beside_program(plugin_file_name()), PLUGIN_EXPORTS), ::testing::IsEmpty());
}

TEST(release, tbctl_is_hardened) {
    EXPECT_THAT(breaches(beside_program(TB_TBCTL_FILE_NAME), std::nullopt), ::testing::IsEmpty());
}

TEST(release, checker_rejects_an_unhardened_library) {
    using ::testing::HasSubstr;
    EXPECT_THAT(breaches(TB_ELF_HARDENING_BREACH, PLUGIN_EXPORTS),
                ::testing::ElementsAre(HasSubstr("no RELRO segment"), HasSubstr("executable stack"),
                                       HasSubstr("binds its symbols lazily"), HasSubstr("no stack protector"),
                                       "unexpected export: tb_breach_extra"));
}

}  // namespace
