// What check-config warns of in a settings file, line by line: each case's
// warnings exactly, the lines read by the same rules as the ini service
// that the plug-in's stage reads through, and the warnings in the report
// under the verdict, which they never change but with --strict.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "check_config_command.h"
#include "agent_ini_text.h"
#include "scratch_root.h"
#include "settings_check.h"
#include "settings_warnings.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> KEYS = {"second_add_token_0", "max_token_size_0", "second_add_token_1",
                                       "max_token_size_1"};
const std::string SECTION = "token_bucket";

// The four keys, valid, after the lines given.
std::string valid_after(const std::string& lines) {
    return lines + "[token_bucket]\nsecond_add_token_0 = 20\nmax_token_size_0 = 60\nsecond_add_token_1 = 500\n"
                   "max_token_size_1 = 900\n";
}

struct expected_warning {
    int line;
    std::string kind;
    std::string message;
};

bool operator==(const settings_warning& a, const expected_warning& b) {
    return a.line == b.line && a.kind == b.kind && a.message == b.message;
}

std::string shown(const std::vector<settings_warning>& warnings) {
    std::string text;
    for (const settings_warning& w : warnings) text += std::to_string(w.line) + " " + w.kind + ": " + w.message + "\n";
    return text;
}

struct warning_case {
    std::string name;
    std::string text;
    std::vector<expected_warning> warnings;
};

std::ostream& operator<<(std::ostream& out, const warning_case& c) { return out << c.name; }

std::string utf16_le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::vector<warning_case> WARNING_CASES = {
    {"valid", valid_after("; the agent's settings\n"), {}},
    {"valid_with_crlf_comments_and_blanks", "# one\r\n\r\n  ; two\r\n[token_bucket]\r\n\tsecond_add_token_0=20\r\n"
                                            "max_token_size_0 =60\r\nsecond_add_token_1= 500\r\nmax_token_size_1 = 900\r\n",
     {}},
    {"text_after_the_number",
     "[token_bucket]\nsecond_add_token_0 = 1.5e3\nmax_token_size_0 = 100k\nsecond_add_token_1 = 7.9\n"
     "max_token_size_1 = 10 ; ten\n",
     {{2, "text_after_number", "second_add_token_0 = \"1.5e3\" reads as 1: the plug-in ignores \".5e3\" after the number"},
      {3, "text_after_number", "max_token_size_0 = \"100k\" reads as 100: the plug-in ignores \"k\" after the number"},
      {4, "text_after_number", "second_add_token_1 = \"7.9\" reads as 7: the plug-in ignores \".9\" after the number"},
      {5, "text_after_number",
       "max_token_size_1 = \"10 ; ten\" reads as 10: the plug-in ignores \" ; ten\" after the number"}}},
    {"past_32_bits", "[token_bucket]\nmax_token_size_1 = 99999999999\nsecond_add_token_1 = -99999999999x\n",
     {{2, "past_32_bits", "max_token_size_1 = \"99999999999\" is past the 32-bit range: the plug-in reads it as 2147483647"},
      {3, "past_32_bits",
       "second_add_token_1 = \"-99999999999x\" is past the 32-bit range: the plug-in reads it as -2147483648"},
      {3, "text_after_number",
       "second_add_token_1 = \"-99999999999x\" reads as -2147483648: the plug-in ignores \"x\" after the number"}}},
    // A section given twice is one section: the key is given twice in it.
    {"a_key_given_twice", valid_after("") + "[other]\nx = 1\n[TOKEN_BUCKET]\nmax_token_size_0 = 50\n",
     {{8, "section_spelling",
       "[TOKEN_BUCKET] is taken as [token_bucket]: names are matched without regard to case, and blanks inside the "
       "brackets are dropped"},
      {9, "key_twice", "max_token_size_0 is given on lines 3 and 9; the plug-in takes the last, line 9: \"50\""}}},
    {"a_key_the_plugin_never_reads", "[token_bucket]\nmax_tokens_size_0 = 60\nsecond_add_token_2 = 5\nflavour = mint\n",
     {{2, "unknown_key", "max_tokens_size_0 is not a key the plug-in reads; did you mean max_token_size_0?"},
      {3, "unknown_key", "second_add_token_2 is not read: the plug-in has buckets 0 and 1 only"},
      {4, "unknown_key", "flavour is not a key the plug-in reads"}}},
    {"a_key_in_other_case", "[token_bucket]\nMax_Token_Size_0 = 60\n",
     {{2, "key_spelling", "Max_Token_Size_0 is taken as max_token_size_0: names are matched without regard to case"}}},
    {"a_section_near_the_plugins", "[tokenbucket]\nsecond_add_token_0 = 20\n[token-bucket]\n[token_buckets]\n",
     {{1, "near_section",
       "[tokenbucket] is not [token_bucket], the section the plug-in reads, and none of its keys is read; the file "
       "has no [token_bucket] section"},
      {3, "near_section",
       "[token-bucket] is not [token_bucket], the section the plug-in reads, and none of its keys is read; the file "
       "has no [token_bucket] section"},
      {4, "near_section",
       "[token_buckets] is not [token_bucket], the section the plug-in reads, and none of its keys is read; the "
       "file has no [token_bucket] section"}}},
    {"the_section_with_blanks_and_capitals", valid_after("").replace(0, 14, "[Token_Bucket ]"),
     {{1, "section_spelling",
       "[Token_Bucket ] is taken as [token_bucket]: names are matched without regard to case, and blanks inside the "
       "brackets are dropped"}}},
    {"keys_outside_any_section", "second_add_token_0 = 20\nmax_token_size_0 = 60\n[limits]\nsecond_add_token_1 = 5\n",
     {{1, "key_outside_section",
       "second_add_token_0 is outside any section: the plug-in reads it only in [token_bucket]; the file has [limits]"},
      {2, "key_outside_section",
       "max_token_size_0 is outside any section: the plug-in reads it only in [token_bucket]; the file has [limits]"},
      {4, "key_in_other_section",
       "second_add_token_1 in [limits] is not read: the plug-in reads it only in [token_bucket]; the file has "
       "[limits]"}}},
    {"keys_and_no_section_line", "max_token_size_0 = 60\n",
     {{1, "key_outside_section",
       "max_token_size_0 is outside any section: the plug-in reads it only in [token_bucket]; the file has no "
       "section line"}}},
    {"lines_the_plugin_skips", "[token_bucket]\nmax_token_size_0 60\n  [token_bucket\n= 5\n",
     {{2, "skipped_line", "\"max_token_size_0 60\" is skipped: it is neither a section, a comment nor key = value"},
      {3, "skipped_line", "\"  [token_bucket\" is skipped: a section line without \"]\"; the section before it goes on"},
      {4, "skipped_line", "\"= 5\" is skipped: it is neither a section, a comment nor key = value"}}},
    {"a_zero_byte", std::string("[token_bucket]\nsecond_add_token_0 = 20\0\nmax_token_size_0 = 60\n", 54),
     {{2, "zero_byte", "a zero byte: the plug-in reads nothing from here on"}}},
    {"utf16_with_its_mark", utf16_le(valid_after("")),
     {{0, "utf16",
       "the file is UTF-16 (little-endian), as Windows Notepad may save it; the plug-in reads bytes, and stops at "
       "the first zero byte, which comes within the first character: save the file as UTF-8 or ANSI"}}},
    {"utf16_without_a_mark", utf16_le(valid_after("")).substr(2),
     {{0, "utf16",
       "the file is UTF-16 (little-endian), as Windows Notepad may save it; the plug-in reads bytes, and stops at "
       "the first zero byte, which comes within the first character: save the file as UTF-8 or ANSI"}}},
};

class settings_warnings_for : public testing::TestWithParam<warning_case> {};

TEST_P(settings_warnings_for, each_line_the_plugin_takes_otherwise) {
    const std::vector<settings_warning> got = settings_warnings_of(GetParam().text, SECTION, KEYS);
    ASSERT_EQ(got.size(), GetParam().warnings.size()) << shown(got);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == GetParam().warnings[i]) << shown({got[i]});
}

INSTANTIATE_TEST_SUITE_P(files, settings_warnings_for, testing::ValuesIn(WARNING_CASES),
                         [](const testing::TestParamInfo<warning_case>& info) { return info.param.name; });

struct ini_text_release {
    void operator()(ini_text* ini) const { ini_text_free(ini); }
};

// The lines as the warnings read them against the document the ini service
// makes of the same text: every key's last value and every section are the
// document's, so a warning can never speak of a key the plug-in reads
// otherwise.
TEST(settings_warnings, read_the_lines_as_the_ini_service_does) {
    std::vector<std::string> texts;
    for (const warning_case& c : WARNING_CASES) texts.push_back(c.text);
    texts.push_back("\xEF\xBB\xBF[a]\rk=1\r\n[ b ]x\n k2 \t=\t v  \n[a]\nK=2\n");
    texts.push_back("\xEF\xBB\xBF\xEF\xBB\xBF[a]\nk=1\n");  // a second mark is text of the first line
    texts.push_back("[\n[a]\nk=1\n[\t\nk=2\n");
    texts.push_back("k=\n[]\nk = ==x\n; k=3\n  # k=4\n[a]]b]\nk=5\n");
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        const std::unique_ptr<ini_text, ini_text_release> document(ini_text_parse(text.data(), text.size()));
        ASSERT_TRUE(document);
        int zero_line = 0;
        std::map<std::string, std::string> last;  // "section\nkey", folded
        const auto fold = [](std::string name) {
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return name;
        };
        for (const ini_line& line : ini_lines_of(text, &zero_line)) {
            if (line.of == ini_line::kind::section) {
                EXPECT_TRUE(ini_text_has_section(document.get(), line.section.c_str()));
            }
            if (line.of == ini_line::kind::entry) last[fold(line.section) + "\n" + fold(line.key)] = line.value;
        }
        for (const auto& [name, value] : last) {
            const size_t cut = name.find('\n');
            const char* read = ini_text_value(document.get(), name.substr(0, cut).c_str(), name.substr(cut + 1).c_str());
            ASSERT_NE(read, nullptr) << name;
            EXPECT_EQ(read, value) << name;
        }
    }
}

class settings_warnings_report : public testing::Test {
protected:
    void SetUp() override {
        folder_ = make_scratch_folder(fs::current_path() / "scratch", "settings_warnings");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { remove_scratch(folder_); }

    settings_judgement judged(const std::string& text) {
        const fs::path file = folder_ / "staged.ini";
        std::ofstream(file, std::ios::binary) << text;
        return settings_check({(folder_ / "bin").string(), file.string()});
    }

    fs::path folder_;
};

// The plug-in takes 100k as 100: its settings are used, and the warning is
// said under the verdict; with --strict the status is 1.
TEST_F(settings_warnings_report, a_warning_is_said_under_the_verdict_and_fails_only_a_strict_check) {
    const settings_judgement judgement =
        judged("[token_bucket]\nsecond_add_token_0 = 20\nmax_token_size_0 = 100k\nsecond_add_token_1 = 500\n"
               "max_token_size_1 = 900\nmax_token_size_1 = 950\n");
    ASSERT_TRUE(judgement.file_used);
    ASSERT_EQ(judgement.warnings.size(), 2U);
    const std::string file = judgement.path;

    const command_output text = report_settings(judgement, false);
    EXPECT_EQ(text.status, 0);
    const std::string verdict = "the plug-in will use the file's settings\n";
    const std::string group = "2 warnings of what the plug-in takes otherwise than written:\n"
                              "  " + file + ":3: max_token_size_0 = \"100k\" reads as 100: the plug-in ignores \"k\" "
                              "after the number\n"
                              "  " + file + ":6: max_token_size_1 is given on lines 5 and 6; the plug-in takes the "
                              "last, line 6: \"950\"\n";
    ASSERT_NE(text.out.find(verdict), std::string::npos) << text.out;
    EXPECT_LT(text.out.find(verdict), text.out.find(group)) << text.out;
    EXPECT_EQ(text.out.substr(text.out.size() - group.size()), group) << text.out;

    const command_output strict = report_settings(judgement, false, true);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.out.find("2 warnings of what the plug-in takes otherwise than written (--strict: exit status 1):\n"),
              std::string::npos)
        << strict.out;

    const nlohmann::json object = nlohmann::json::parse(report_settings(judgement, true, true).out);
    EXPECT_EQ(object["settings"], "file");
    ASSERT_EQ(object["warnings"].size(), 2U);
    EXPECT_EQ(object["warnings"][0],
              nlohmann::json::parse(R"({"line":3,"kind":"text_after_number","message":"max_token_size_0 = \"100k\" )"
                                    R"(reads as 100: the plug-in ignores \"k\" after the number"})"));
    EXPECT_EQ(object["warnings"][1]["line"], 6);
    EXPECT_EQ(object["warnings"][1]["kind"], "key_twice");
    EXPECT_EQ(report_settings(judgement, true, false).status, 0);
}

TEST_F(settings_warnings_report, a_file_without_warnings_passes_a_strict_check) {
    const settings_judgement judgement = judged(valid_after(""));
    EXPECT_TRUE(judgement.warnings.empty());
    const command_output strict = report_settings(judgement, false, true);
    EXPECT_EQ(strict.status, 0);
    EXPECT_EQ(strict.out.find("what the plug-in takes otherwise than written"), std::string::npos) << strict.out;
}

// The built-in settings are used either way; the reason says what the file
// is rather than that it lacks the section.
TEST_F(settings_warnings_report, a_utf16_file_is_named_as_such_in_the_reason) {
    const settings_judgement judgement = judged(utf16_le(valid_after("")));
    EXPECT_FALSE(judgement.file_used);
    EXPECT_EQ(judgement.reason,
              "the file is UTF-16 (little-endian), which the plug-in reads as bytes, so second_add_token_0 is not "
              "found");
    EXPECT_EQ(judgement.log, (std::vector<settings_record>{{0, "no config second_add_token_0\n"}}));
    ASSERT_EQ(judgement.warnings.size(), 1U);
    EXPECT_EQ(judgement.warnings[0].kind, "utf16");
    EXPECT_EQ(report_settings(judgement, false).status, 1);
}

}  // namespace
