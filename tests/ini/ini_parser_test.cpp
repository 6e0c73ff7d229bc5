// The agent's ini syntax (agent_files/agent_ini_text.h), from text in
// memory, the file loading around it, and the base library's ini service
// that hands its documents out.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_ini_text.h"
#include "libzembase.h"
#include "scratch_root.h"

namespace {

// Lets unique_ptr release a document through ini_text_free, so a test that fails halfway does not
// leak it.
struct ini_closer {
    void operator()(ini_text* ini) const { ini_text_free(ini); }
};
using ini_handle = std::unique_ptr<ini_text, ini_closer>;

// Passes the length along with the pointer, so text after a zero byte still reaches the parser. On
// a null result it records a failure and returns the empty handle; lookups on that find nothing
// and do not crash.
ini_handle parsed(const std::string& text) {
    ini_handle ini(ini_text_parse(text.data(), text.size()));
    EXPECT_NE(ini, nullptr) << "text: " << text;
    return ini;
}

// Copies the value, so the result stays valid after the document is freed, as when the handle is a
// temporary. An absent key gives nullopt and a key without a value gives "", two answers the tests
// keep apart.
std::optional<std::string> lookup(const ini_handle& ini, const char* section, const char* key) {
    const char* value = ini_text_value(ini.get(), section, key);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// One row for the syntax test: parse text, look up key in section, compare with expected. The text
// is a std::string because some rows hold zero bytes.
struct syntax_case {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    std::optional<std::string> expected;  // nullopt: the key is absent
};

// GoogleTest prints a failing parameter with this operator, so the report shows the row's name.
std::ostream& operator<<(std::ostream& out, const syntax_case& c) { return out << c.name; }

class ini_syntax : public ::testing::TestWithParam<syntax_case> {};

// Each row is parsed on its own, so no row depends on another. Comparing optionals tells an absent
// key from one whose value is empty.
TEST_P(ini_syntax, gives_the_value_the_rules_state) {
    const syntax_case& c = GetParam();
    const ini_handle ini = parsed(c.text);
    EXPECT_EQ(lookup(ini, c.section, c.key), c.expected);
}

using std::nullopt;
using namespace std::string_literals;

const syntax_case SYNTAX_CASES[] = {
    {"plain_pair", "[s]\nk=v\n", "s", "k", "v"},
    {"last_line_without_line_end", "[s]\nk=v", "s", "k", "v"},
    {"blanks_around_names_and_values_trimmed", "[ s\t]\n \t k \t= \t v  w \t\n", "s", "k", "v  w"},
    {"inner_blanks_of_a_key_kept", "[s]\nmy key = v\n", "s", "my key", "v"},
    {"first_equals_splits", "[s]\nk = a=b\n", "s", "k", "a=b"},
    {"crlf_value_has_no_cr", "[s]\r\nk = v\r\nnext = w\r\n", "s", "k", "v"},
    {"crlf_section_line", "[s]\r\nk=v\r\n", "s", "k", "v"},
    {"crlf_before_a_blank_line", "[s]\r\n\r\nk = v\r\n\r\n", "s", "k", "v"},
    {"lone_cr_ends_a_line", "[s]\rk=v\rnext=w", "s", "next", "w"},
    {"bom_skipped", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
    {"bom_with_crlf", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "v"},
    {"bom_before_a_key_line", "\xEF\xBB\xBFk=v\n", "", "k", "v"},
    {"bom_only_at_the_start", "[s]\n\xEF\xBB\xBFk=v\n", "s", "\xEF\xBB\xBFk", "v"},
    {"second_bom_is_text_of_the_first_line", "\xEF\xBB\xBF\xEF\xBB\xBFk=v\n", "", "\xEF\xBB\xBFk", "v"},
    {"bracket_alone_after_two_boms_keeps_the_next_section_line", "\xEF\xBB\xBF\xEF\xBB\xBF[\n[s]\nk=1\n", "s", "k",
     "1"},
    {"semicolon_comment_line", "[s]\n; k = 1\n", "s", "k", nullopt},
    {"hash_comment_line", "[s]\n# k = 1\n", "s", "k", nullopt},
    {"indented_comment_line", "[s]\n   ;k=1\n", "s", "k", nullopt},
    {"key_after_comment_lines", "; head\n# more\n\n[s]\n; k = 1\nk = 2\n", "s", "k", "2"},
    {"comment_mark_inside_a_value_is_text", "[s]\nk = 10 ; ten\n", "s", "k", "10 ; ten"},
    {"missing_section", "[other]\nk=v\n", "s", "k", nullopt},
    {"missing_key", "[s]\nk=v\n", "s", "other", nullopt},
    {"keys_before_any_section_are_in_section_empty", "k=v\n[s]\n", "", "k", "v"},
    {"keys_before_any_section_not_in_a_later_one", "k=v\n[s]\n", "s", "k", nullopt},
    {"empty_value_is_empty_text", "[s]\nk =\n", "s", "k", ""},
    {"blank_value_is_empty_text", "[s]\nk = \t \r\n", "s", "k", ""},
    {"duplicate_key_last_wins", "[s]\nk=1\nk=2\n", "s", "k", "2"},
    {"duplicate_key_empty_last_wins", "[s]\nk=1\nk=\n", "s", "k", ""},
    {"duplicate_section_merges", "[s]\na=1\n[t]\nb=2\n[s]\nc=3\n", "s", "a", "1"},
    {"duplicate_section_last_value_wins", "[s]\nk=1\n[t]\nk=2\n[s]\nk=3\n", "s", "k", "3"},
    {"other_section_keeps_its_own", "[s]\nk=1\n[t]\nk=2\n[s]\nk=3\n", "t", "k", "2"},
    {"section_name_case_ignored", "[Token_Bucket]\nk=v\n", "token_bucket", "k", "v"},
    {"key_name_case_ignored", "[s]\nMax_Token=v\n", "s", "max_token", "v"},
    {"keys_differing_in_case_are_one", "[s]\nkey=1\nKEY=2\n", "s", "Key", "2"},
    {"value_case_kept", "[s]\nk=MiXeD\n", "s", "k", "MiXeD"},
    {"text_after_section_bracket_ignored", "[s] trailing\nk=v\n", "s", "k", "v"},
    {"unclosed_section_line_skipped", "[s]\n[t\nk=v\n", "s", "k", "v"},
    {"unclosed_section_not_created", "[s]\n[t\nk=v\n", "t", "k", nullopt},
    {"bracket_alone_keeps_the_next_section_line", "[ \t\n[s]\nk=v\n", "s", "k", "v"},
    {"bracket_alone_after_bom", "\xEF\xBB\xBF[\r\n[s]\r\nk=v\r\n", "s", "k", "v"},
    {"bracket_alone_at_the_end", "[s]\nk=v\n[ ", "s", "k", "v"},
    // A "[" line without "]" is skipped wherever the "[" stands on its line.
    {"unclosed_section_after_blanks_skipped", "[s]\n   [t\nk=v\n", "s", "k", "v"},
    {"unclosed_section_after_blanks_not_created", "[s]\n   [t\nk=v\n", "t", "k", nullopt},
    {"unclosed_section_after_a_tab_skipped", "[s]\n\t[t\nk=v\n", "s", "k", "v"},
    {"unclosed_section_after_blanks_and_tabs_not_created", "[s]\n \t \t[t\nk=v\n", "t", "k", nullopt},
    {"bracket_alone_after_a_tab_keeps_the_next_section_line", "\t[\n[s]\nk=v\n", "s", "k", "v"},
    {"unclosed_section_after_blanks_in_crlf_skipped", "[s]\r\n  [t\r\nk=v\r\n", "s", "k", "v"},
    {"line_without_equals_skipped", "[s]\njunk\nk=v\n", "s", "junk", nullopt},
    {"line_without_key_skipped", "[s]\n = v\nk=w\n", "s", "k", "w"},
    {"quotes_are_text", "[s]\nk = \"v\"\n", "s", "k", "\"v\""},
    {"zero_byte_ends_the_text", "[s]\nk=v\n\0[s]\nhidden=1\n"s, "s", "hidden", nullopt},
    {"text_before_a_zero_byte_kept", "[s]\nk=v\n\0[s]\nhidden=1\n"s, "s", "k", "v"},
};

// The row's name becomes part of the test's name, so each must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(rules, ini_syntax, ::testing::ValuesIn(SYNTAX_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Combines rules that the table tries one at a time: a byte-order mark before a comment, CRLF line
// ends, blanks around some equals signs and a section opened twice.
TEST(ini_text, reads_the_plugin_section_from_a_windows_edited_file) {
    const ini_handle ini = parsed(
        "\xEF\xBB\xBF; edited on Windows\r\n[token_bucket]\r\nsecond_add_token_0 = 20\r\n"
        "max_token_size_0 = 60\r\n\r\n[token_bucket]\r\nsecond_add_token_1=500\r\n"
        "max_token_size_1 = 900\r\n");
    EXPECT_EQ(lookup(ini, "token_bucket", "second_add_token_0"), "20");
    EXPECT_EQ(lookup(ini, "token_bucket", "max_token_size_0"), "60");
    // Comes from the second [token_bucket] block, while the two keys above come from the first:
    // reopening a section adds to it and drops nothing.
    EXPECT_EQ(lookup(ini, "token_bucket", "second_add_token_1"), "500");
    EXPECT_EQ(lookup(ini, "token_bucket", "max_token_size_1"), "900");
}

TEST(ini_text, over_long_lines_are_kept_whole) {
    // 1048576 digits in a value and, below, 100000 letters in a key, to catch a line buffer of
    // fixed size. Such a buffer would cut the text or take the rest of the line for a new one.
    const std::string long_value(1 << 20, '7');
    const std::string long_key(100000, 'k');
    const ini_handle ini = parsed("[s]\nfirst = " + long_value + "\r\n" + long_key +
                                  " = x\nafter = y\n");
    EXPECT_EQ(lookup(ini, "s", "first"), long_value);
    EXPECT_EQ(lookup(ini, "s", long_key.c_str()), "x");
    // Found only if the parser picks up again at the true end of the long line before it.
    EXPECT_EQ(lookup(ini, "s", "after"), "y");
}

TEST(ini_text, reads_only_the_given_length) {
    // The length ends the text inside "12": reading on would give "12".
    const std::string text = "[s]\nk=12\nafter=1\n";
    // find gives 7, the offset of the "2", so the parser gets the seven bytes "[s]\nk=1" while the
    // buffer goes on behind them.
    ini_handle ini(ini_text_parse(text.data(), text.find("2\n")));
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(lookup(ini, "s", "k"), "1");
    EXPECT_EQ(lookup(ini, "s", "after"), nullopt);

    // No terminating zero at all: AddressSanitizer sees any overrun.
    const std::vector<char> exact{'[', 's', ']', '\n', 'k', '=', 'v'};
    // The vector holds seven characters and no zero, so the parser has to stop by the length
    // alone, even inside a last line without a line end.
    ini_handle unterminated(ini_text_parse(exact.data(), exact.size()));
    ASSERT_NE(unterminated, nullptr);
    EXPECT_EQ(lookup(unterminated, "s", "k"), "v");
}

TEST(ini_text, values_outlive_the_source_text) {
    std::string text = "[s]\na=first\nb=second\n";
    ini_handle ini(ini_text_parse(text.data(), text.size()));
    ASSERT_NE(ini, nullptr);
    // Fetched before the source is overwritten, so that a value pointing into the source text
    // would turn into x's or dangle.
    const char* a = ini_text_value(ini.get(), "s", "a");
    // Overwrites the source while the document is alive; the document must hold a copy of its own.
    text.assign(text.size(), 'x');
    text.shrink_to_fit();
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "first");
    EXPECT_STREQ(ini_text_value(ini.get(), "s", "b"), "second");
    // Compares the pointers, not the text: a second lookup must return the same address, so
    // callers may hold on to a value until ini_text_free.
    EXPECT_EQ(ini_text_value(ini.get(), "s", "a"), a) << "a value text stays put until the free";
}

TEST(ini_text, empty_text_gives_a_handle_without_keys) {
    // Nothing at all, a lone byte-order mark, blank lines with mixed line ends, and a comment.
    // None of these is an error, so each must give a handle that finds nothing.
    for (const std::string& text : {""s, "\xEF\xBB\xBF"s, "\n\r\n \t\n"s, "; only a comment\n"s}) {
        const ini_handle ini = parsed(text);
        ASSERT_NE(ini, nullptr);
        EXPECT_EQ(lookup(ini, "", ""), nullopt) << "text: " << text;
        EXPECT_EQ(lookup(ini, "token_bucket", "second_add_token_0"), nullopt);
    }
    // A null pointer is accepted together with length 0 and gives an empty document, not a
    // failure.
    ini_handle from_null(ini_text_parse(nullptr, 0));
    ASSERT_NE(from_null, nullptr);
    EXPECT_EQ(lookup(from_null, "", ""), nullopt);
}

TEST(ini_text, null_arguments_find_nothing) {
    // k stands both before any section and in s, so a null section taken for the empty name would
    // find "v" and fail the check below.
    const ini_handle ini = parsed("k=v\n[s]\nk=v\n");
    EXPECT_EQ(ini_text_value(nullptr, "s", "k"), nullptr);
    EXPECT_EQ(ini_text_value(ini.get(), nullptr, "k"), nullptr);
    EXPECT_EQ(ini_text_value(ini.get(), "s", nullptr), nullptr);
    ini_text_free(nullptr);
    // Shows that the null calls before it left the document usable.
    EXPECT_EQ(lookup(ini, "s", "k"), "v");
}

// File loading, on files of this test's own temporary folder.
class ini_file_on_disk : public ::testing::Test {
protected:
    // Gives each test a folder of its own and stops the test if none could be made, so write()
    // never works on an empty folder path.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Random, since other builds may run the same test at the same time.
        folder_ = make_scratch_folder(temporary_folder(), std::string("ini_parser_test_") + info->name());
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { remove_scratch(folder_); }
    // Writes the bytes unchanged and returns the path for the loader. The stream is a temporary
    // that closes at the end of its statement, so the file is complete before anyone reads it.
    std::string write(const char* name, const std::string& bytes) {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path folder_;
};

// The document of the file at `path`, and in *error what ini_text_load said
// (and in *refusal what it said is wrong with a file that is there).
ini_handle loaded(const std::string& path, int* error, std::string* refusal = nullptr) {
    ini_text* ini = nullptr;
    std::string said;
    *error = ini_text_load(path, &ini, &said);
    EXPECT_EQ(*error == 0, ini != nullptr) << path;
    EXPECT_EQ(*error == 0 || *error == ENOENT, said.empty()) << path << ": " << said;
    if (refusal) *refusal = said;
    return ini_handle(ini);
}

TEST_F(ini_file_on_disk, a_file_that_cannot_be_opened_or_read_gives_its_reason) {
    int error = 0;
    std::string refusal;
    EXPECT_EQ(loaded((folder_ / "missing.ini").string(), &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    std::filesystem::create_directory(folder_ / "a_folder.ini");
    EXPECT_EQ(loaded((folder_ / "a_folder.ini").string(), &error, &refusal), nullptr) << "a folder is no file";
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(refusal, "it is a folder");
    EXPECT_EQ(loaded("", &error), nullptr);
    EXPECT_NE(error, 0);
}

TEST_F(ini_file_on_disk, a_file_past_the_bound_is_refused_and_one_at_it_is_read) {
    const std::string line = "[s]\nk = v\n";
    // The first two lines take 10 bytes, and semicolons fill the rest up to exactly
    // INI_TEXT_MAX_BYTES. They form one long comment line, so the only key is still k.
    std::string at_bound = line + std::string(INI_TEXT_MAX_BYTES - line.size(), ';');
    int error = 0;
    EXPECT_EQ(lookup(loaded(write("at_bound.ini", at_bound), &error), "s", "k"), "v");
    // One more semicolon changes nothing in the content, so the refusal can only come from the
    // size.
    EXPECT_EQ(loaded(write("past_bound.ini", at_bound + ";"), &error), nullptr);
    EXPECT_EQ(error, EFBIG);
}

TEST_F(ini_file_on_disk, a_file_is_read_byte_for_byte) {
    // Read in binary: CRLF and the byte-order mark reach the parser as written.
    const std::string path =
        write("crlf.ini", "\xEF\xBB\xBF[token_bucket]\r\nsecond_add_token_0 = 20\r\n");
    int error = 0;
    const ini_handle ini = loaded(path, &error);
    ASSERT_NE(ini, nullptr) << error;
    // A "\r" left on the value, or a byte-order mark left before the bracket, would make this
    // lookup fail.
    EXPECT_EQ(lookup(ini, "token_bucket", "second_add_token_0"), "20");
}

TEST_F(ini_file_on_disk, a_file_larger_than_one_read_is_read_whole) {
    std::string text = "[s]\n";
    // Comes to 77784 bytes with the section line, meant to need more than one read. Each key's
    // value is its own number, so lost or shifted text would show.
    for (int i = 0; i < 5000; ++i) text += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    int error = 0;
    const ini_handle ini = loaded(write("big.ini", text), &error);
    ASSERT_NE(ini, nullptr) << error;
    EXPECT_EQ(lookup(ini, "s", "key_0"), "0");
    // The last key is there only if reading went on to the end; key_0 above covers the start.
    EXPECT_EQ(lookup(ini, "s", "key_4999"), "4999");
}

// An empty file is a valid document without sections, unlike a missing one, which gives ENOENT and
// no handle.
TEST_F(ini_file_on_disk, an_empty_file_loads_without_keys) {
    int error = 0;
    const ini_handle ini = loaded(write("empty.ini", ""), &error);
    ASSERT_NE(ini, nullptr) << error;
    EXPECT_EQ(lookup(ini, "token_bucket", "second_add_token_0"), nullopt);
    EXPECT_FALSE(ini_text_has_section(ini.get(), "token_bucket"));
}

// The base library's service hands out the documents as they are: what
// loads, what it finds, and null for what cannot be loaded.
TEST_F(ini_file_on_disk, the_ini_service_answers_as_the_document_does) {
    // Written in mixed case and looked up in lower case, so the service must ignore case just as
    // the parser does.
    const std::string path = write("service.ini", "[Token_Bucket]\nMax_Token_Size_0 = 60\n");
    ini_file* ini = ini_file_load(path.c_str());
    ASSERT_NE(ini, nullptr);
    EXPECT_STREQ(ini_file_get(ini, "token_bucket", "max_token_size_0"), "60");
    // An absent key and a null section both give null; the caller cannot tell the two apart.
    EXPECT_EQ(ini_file_get(ini, "token_bucket", "max_token_size_1"), nullptr);
    EXPECT_EQ(ini_file_get(ini, nullptr, "max_token_size_0"), nullptr);
    ini_file_free(ini);
    // Freeing null must do nothing, which lets callers free the result of a failed load without a
    // check.
    ini_file_free(nullptr);

    // The service reports a failed load by null alone, where ini_text_load also gives the reason.
    EXPECT_EQ(ini_file_load((folder_ / "missing.ini").string().c_str()), nullptr);
    EXPECT_EQ(ini_file_load(folder_.string().c_str()), nullptr) << "a folder is no file";
    EXPECT_EQ(ini_file_load(nullptr), nullptr);
}

TEST(ini_text, sections_are_there_once_a_line_opens_them) {
    // Covers a key before any section, a section without keys, one with a key, and a last line
    // whose bracket is never closed.
    const ini_handle ini = parsed("k = v\n[Empty]\n[full]\nk = v\n[unclosed\n");
    EXPECT_TRUE(ini_text_has_section(ini.get(), "empty")) << "a section without keys is still there";
    // Section names ignore case here as they do in value lookups: "FULL" finds [full].
    EXPECT_TRUE(ini_text_has_section(ini.get(), "FULL"));
    // A line without its closing bracket opens no section, so the name must not be known
    // afterwards.
    EXPECT_FALSE(ini_text_has_section(ini.get(), "unclosed"));
    EXPECT_FALSE(ini_text_has_section(ini.get(), "other"));
    EXPECT_FALSE(ini_text_has_section(ini.get(), nullptr));
    EXPECT_FALSE(ini_text_has_section(nullptr, "full"));
}

// The sample that the build places where "@/../config/cap_log_conf.ini"
// points holds the built-in defaults, so installing it changes nothing.
TEST(sample_config, holds_the_default_settings) {
    int error = 0;
    // TB_SAMPLE_CONFIG is the sample's path, set by the build, so this reads the file itself and
    // not a copy of its text.
    const ini_handle ini = loaded(TB_SAMPLE_CONFIG, &error);
    ASSERT_NE(ini, nullptr) << TB_SAMPLE_CONFIG << ": " << error;
    // The four values are compared as text, so the sample must spell them exactly so. When a
    // built-in default changes, the sample and these lines have to change with it.
    EXPECT_EQ(lookup(ini, "token_bucket", "second_add_token_0"), "100");
    EXPECT_EQ(lookup(ini, "token_bucket", "max_token_size_0"), "200");
    EXPECT_EQ(lookup(ini, "token_bucket", "second_add_token_1"), "25600");
    EXPECT_EQ(lookup(ini, "token_bucket", "max_token_size_1"), "131027");
}

}  // namespace
