// tbctl check-config against the plug-in itself: for each settings file of
// the table, tbctl's judgement is checked against what the case states and
// against what the plug-in's own settings stage, on the stand-in libraries,
// ends with for the same file in the same agent root (plugin_settings_probe):
// the settings it keeps and the records it logs. So the two cannot disagree
// without this failing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_config_command.h"
#include "child_process.h"
#include "command_output.h"
#include "hostile_layout.h"
#include "agent_log_follower.h"
#include "agent_log_record.h"
#include "agent_path.h"
#include "os_process.h"
#include "scratch_root.h"
#include "settings_check.h"

namespace {

namespace fs = std::filesystem;
using std::nullopt;

constexpr int32_t MAX_32 = 2147483647;
constexpr int32_t MIN_32 = -2147483647 - 1;

// What lies at the agent's settings path: a file of the case's text,
// nothing, a folder, a link to a file of the case's text, a FIFO; or a file
// of the case's text that another user may have written: in a folder open
// to all, owned by nobody, or open to all itself.
enum class layout { text, none, folder, link, fifo, in_a_folder_open_to_all, owned_by_nobody, writable_by_all };

struct check_case {
    const char* name;
    layout kind;
    std::string text;  // the file's bytes, for layout::text
    bool file_used;
    std::string reason;  // exactly, when the built-in settings are used; "{bin}" for the root's bin/
    // By the plug-in's order of keys: the number each value reads as, or
    // nothing for a key the file lacks; and how many the plug-in reads.
    std::array<std::optional<int32_t>, 4> values;
    size_t read;
};

std::ostream& operator<<(std::ostream& out, const check_case& c) { return out << c.name; }

const char* const KEYS[] = {"second_add_token_0", "max_token_size_0", "second_add_token_1", "max_token_size_1"};

// The four keys in [token_bucket], each with the value given, or left out
// where there is none.
std::string file_of(const std::array<const char*, 4>& values) {
    std::string text = "; the agent's settings\n[token_bucket]\n";
    for (size_t i = 0; i < 4; ++i) {
        if (values[i]) text += std::string(KEYS[i]) + " = " + values[i] + "\n";
    }
    return text;
}

const std::array<std::optional<int32_t>, 4> VALID_VALUES = {20, 60, 500, 900};

const check_case CASES[] = {
    {"valid", layout::text, file_of({"20", "60", "500", "900"}), true, "", VALID_VALUES, 4},
    {"valid_with_other_case_crlf_and_bom", layout::text,
     "\xEF\xBB\xBF[Token_Bucket]\r\nSECOND_ADD_TOKEN_0=20\r\nmax_token_size_0=60\r\nsecond_add_token_1=500\r\n"
     "Max_Token_Size_1=900\r\n",
     true, "", VALID_VALUES, 4},
    {"refill_0_missing", layout::text, file_of({nullptr, "60", "500", "900"}), false,
     "second_add_token_0 is not in [token_bucket]", {nullopt, 60, 500, 900}, 1},
    {"capacity_0_missing", layout::text, file_of({"20", nullptr, "500", "900"}), false,
     "max_token_size_0 is not in [token_bucket]", {20, nullopt, 500, 900}, 2},
    {"refill_1_missing", layout::text, file_of({"20", "60", nullptr, "900"}), false,
     "second_add_token_1 is not in [token_bucket]", {20, 60, nullopt, 900}, 3},
    {"capacity_1_missing", layout::text, file_of({"20", "60", "500", nullptr}), false,
     "max_token_size_1 is not in [token_bucket]", {20, 60, 500, nullopt}, 4},
    {"capacity_1_zero", layout::text, file_of({"20", "60", "500", "0"}), false,
     "max_token_size_1 = \"0\" reads as 0, below the minimum of 1", {20, 60, 500, 0}, 4},
    {"refill_0_negative", layout::text, file_of({"-5", "60", "500", "900"}), false,
     "second_add_token_0 = \"-5\" reads as -5, below the minimum of 1", {-5, 60, 500, 900}, 2},
    {"capacity_0_letters", layout::text, file_of({"20", "many", "500", "900"}), false,
     "max_token_size_0 = \"many\" reads as 0, below the minimum of 1", {20, 0, 500, 900}, 2},
    {"capacity_1_hexadecimal", layout::text, file_of({"20", "60", "500", "0x10"}), false,
     "max_token_size_1 = \"0x10\" reads as 0, below the minimum of 1", {20, 60, 500, 0}, 4},
    // Both values of the bucket judged are named; bucket 1 is never read.
    {"bucket_0_both_below_1", layout::text, file_of({"0", "-1", "500", "900"}), false,
     "second_add_token_0 = \"0\" reads as 0, below the minimum of 1; "
     "max_token_size_0 = \"-1\" reads as -1, below the minimum of 1",
     {0, -1, 500, 900}, 2},
    // A bucket is judged once both its keys are read: the missing key decides.
    {"refill_0_zero_and_capacity_0_missing", layout::text, file_of({"0", nullptr, "500", "900"}), false,
     "max_token_size_0 is not in [token_bucket]", {0, nullopt, 500, 900}, 2},
    {"bucket_0_invalid_and_bucket_1_bad_too", layout::text, file_of({"20", "0", "abc", nullptr}), false,
     "max_token_size_0 = \"0\" reads as 0, below the minimum of 1", {20, 0, 0, nullopt}, 2},
    {"fraction_reads_as_its_whole_part", layout::text, file_of({"7.9", "60", "500", "900"}), true, "",
     {7, 60, 500, 900}, 4},
    {"digits_then_letters_read_as_the_digits", layout::text, file_of({"20", "12abc", "500", "900"}), true, "",
     {20, 12, 500, 900}, 4},
    {"past_32_bits_reads_as_the_limit", layout::text, file_of({"20", "60", "500", "99999999999"}), true, "",
     {20, 60, 500, MAX_32}, 4},
    // Cutting off high bits instead would make 2^32 + 1 an accepted 1.
    {"two_to_the_32_plus_1_reads_as_the_limit", layout::text, file_of({"4294967297", "60", "500", "900"}), true,
     "", {MAX_32, 60, 500, 900}, 4},
    {"below_32_bits_reads_as_the_lower_limit", layout::text, file_of({"20", "60", "-99999999999", "900"}), false,
     "second_add_token_1 = \"-99999999999\" reads as -2147483648, below the minimum of 1",
     {20, 60, MIN_32, 900}, 4},
    {"no_section", layout::text,
     "[other]\nsecond_add_token_0 = 20\nmax_token_size_0 = 60\nsecond_add_token_1 = 500\nmax_token_size_1 = 900\n",
     false, "the file has no [token_bucket] section, so second_add_token_0 is not found",
     {nullopt, nullopt, nullopt, nullopt}, 1},
    {"keys_before_any_section", layout::text,
     "second_add_token_0 = 20\nmax_token_size_0 = 60\nsecond_add_token_1 = 500\nmax_token_size_1 = 900\n", false,
     "the file has no [token_bucket] section, so second_add_token_0 is not found",
     {nullopt, nullopt, nullopt, nullopt}, 1},
    // What check-config warns of changes nothing of the verdict, which stays
    // the plug-in's own reading (settings_warnings_test holds the warnings).
    {"value_with_a_suffix", layout::text, file_of({"20", "100k", "500", "1.5e3"}), true, "", {20, 100, 500, 1}, 4},
    {"section_near_the_plugins", layout::text,
     "[tokenbucket]\nsecond_add_token_0 = 20\nmax_token_size_0 = 60\nsecond_add_token_1 = 500\n"
     "max_token_size_1 = 900\n",
     false, "the file has no [token_bucket] section, so second_add_token_0 is not found",
     {nullopt, nullopt, nullopt, nullopt}, 1},
    {"section_with_blanks_inside_its_brackets", layout::text,
     "[ Token_Bucket ]\nsecond_add_token_0 = 20\nmax_token_size_0 = 60\nsecond_add_token_1 = 500\n"
     "max_token_size_1 = 900\n",
     true, "", VALID_VALUES, 4},
    {"utf16_file", layout::text,
     std::string("\xFF\xFE[\0t\0o\0k\0e\0n\0_\0b\0u\0c\0k\0e\0t\0]\0\n\0", 30), false,
     "the file is UTF-16 (little-endian), which the plug-in reads as bytes, so second_add_token_0 is not found",
     {nullopt, nullopt, nullopt, nullopt}, 1},
    {"empty_file", layout::text, "", false,
     "the file has no [token_bucket] section, so second_add_token_0 is not found",
     {nullopt, nullopt, nullopt, nullopt}, 1},
    {"folder_in_place_of_the_file", layout::folder, "", false, "the file cannot be loaded: it is a folder",
     {nullopt, nullopt, nullopt, nullopt}, 0},
    // Refused as every file of the agent's where another user may have put
    // one: the plug-in reads neither what the link points to, nor the FIFO.
    {"link_in_place_of_the_file", layout::link, file_of({"20", "60", "500", "900"}), false,
     "the file cannot be loaded: it is a symbolic link", {nullopt, nullopt, nullopt, nullopt}, 0},
    {"fifo_in_place_of_the_file", layout::fifo, "", false, "the file cannot be loaded: it is not a regular file",
     {nullopt, nullopt, nullopt, nullopt}, 0},
    {"missing_file", layout::none, "", false, "the file cannot be loaded: there is no such file",
     {nullopt, nullopt, nullopt, nullopt}, 0},
    {"file_past_one_mebibyte", layout::text, file_of({"20", "60", "500", "900"}) + std::string(1 << 20, ';'),
     false, "the file cannot be loaded: it holds more than 1048576 bytes", {nullopt, nullopt, nullopt, nullopt}, 0},
    // Settings that another user may have written are not the operator's:
    // the plug-in refuses them, and check-config names the fault.
    {"file_in_a_folder_open_to_all", layout::in_a_folder_open_to_all, file_of({"20", "60", "500", "900"}), false,
     "the file cannot be loaded: the folder {bin}/../config has mode 0777: users other than its owner may write in it",
     {nullopt, nullopt, nullopt, nullopt}, 0},
    {"file_of_another_user", layout::owned_by_nobody, file_of({"20", "60", "500", "900"}), false,
     "the file cannot be loaded: it is owned by uid 65534, neither this user (uid 0) nor root",
     {nullopt, nullopt, nullopt, nullopt}, 0},
    {"file_writable_by_all", layout::writable_by_all, file_of({"20", "60", "500", "900"}), false,
     "the file cannot be loaded: it has mode 0666: users other than its owner may write it",
     {nullopt, nullopt, nullopt, nullopt}, 0},
};

// What the plug-in's stage ended with, in the probe.
struct plugin_outcome {
    int result = 0;
    std::vector<settings_bucket> buckets;
    std::vector<settings_record> stage_log;  // its records but the worker's notice of the defaults
    bool defaults_notice = false;            // the worker's "load default config"
};

class check_config : public ::testing::TestWithParam<check_case> {
protected:
    void SetUp() override {
        root_ = make_scratch_root(fs::current_path() / "scratch", std::string("check_config_") + GetParam().name,
                                  {"config", "var/log/agent"});
        ASSERT_FALSE(root_.empty());
        const fs::path file = root_ / "config" / "cap_log_conf.ini";
        std::string unplanted;
        switch (GetParam().kind) {
        case layout::text: std::ofstream(file, std::ios::binary) << GetParam().text; break;
        case layout::none: break;
        case layout::folder: fs::create_directory(file); break;
        case layout::link:
            std::ofstream(root_ / "elsewhere.ini", std::ios::binary) << GetParam().text;
            unplanted = plant_symlink(file, root_ / "elsewhere.ini");
            break;
        case layout::fifo: unplanted = plant_fifo(file); break;
        case layout::in_a_folder_open_to_all:
            std::ofstream(file, std::ios::binary) << GetParam().text;
            unplanted = set_mode(file.parent_path(), 0777);
            break;
        case layout::owned_by_nobody:
            std::ofstream(file, std::ios::binary) << GetParam().text;
            unplanted = give_to_nobody(file);
            break;
        case layout::writable_by_all:
            std::ofstream(file, std::ios::binary) << GetParam().text;
            unplanted = set_mode(file, 0666);
            break;
        }
        if (!unplanted.empty()) GTEST_SKIP() << unplanted;
    }
    void TearDown() override { remove_scratch(root_); }

    plugin_outcome run_plugin() const {
        plugin_outcome outcome;
        const std::string result_file = (root_ / "probe_result").string();
        const std::string probe = program_folder() + "/" + TB_SETTINGS_PROBE_NAME;
        EXPECT_EQ(run_child(probe, {result_file}), 0) << probe;
        std::ifstream in(result_file);
        int32_t refill_0 = 0, capacity_0 = 0, refill_1 = 0, capacity_1 = 0;
        EXPECT_TRUE(in >> outcome.result >> refill_0 >> capacity_0 >> refill_1 >> capacity_1) << result_file;
        outcome.buckets = {{capacity_0, refill_0}, {capacity_1, refill_1}};

        std::ifstream log(module_log_path_for_root(agent_bin(root_).string()));
        for (std::string line; std::getline(log, line);) {
            log_record record;
            EXPECT_TRUE(log_record_parse(line, &record)) << line;
            if (record.level == 2 && record.message == "load default config") outcome.defaults_notice = true;
            else outcome.stage_log.push_back({record.level, record.message});
        }
        return outcome;
    }

    fs::path root_;
};

// The stage's records as the log holds them: the base library writes each
// on one line, without the line end the plug-in gives some of them.
std::vector<settings_record> as_logged(std::vector<settings_record> records) {
    for (settings_record& record : records) {
        while (!record.text.empty() && record.text.back() == '\n') record.text.pop_back();
    }
    return records;
}

TEST_P(check_config, tells_what_the_plugin_does_with_the_file) {
    const check_case& c = GetParam();
    const settings_judgement judgement = settings_check({agent_bin(root_).string(), ""});
    std::string reason = c.reason;
    if (const size_t at = reason.find("{bin}"); at != std::string::npos) reason.replace(at, 5, agent_bin(root_).string());

    EXPECT_EQ(fs::path(judgement.path), agent_bin(root_) / ".." / "config" / "cap_log_conf.ini");
    EXPECT_EQ(judgement.file_used, c.file_used);
    EXPECT_EQ(judgement.reason, reason);
    EXPECT_EQ(judgement.loaded, c.read > 0);
    if (c.read == 0) {
        EXPECT_TRUE(judgement.keys.empty());
    } else {
        ASSERT_EQ(judgement.keys.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            const key_judgement& key = judgement.keys[i];
            SCOPED_TRACE(KEYS[i]);
            EXPECT_EQ(key.key, KEYS[i]);
            EXPECT_EQ(key.section, "token_bucket");
            EXPECT_EQ(key.bucket, static_cast<int>(i / 2));
            EXPECT_EQ(key.capacity, i % 2 == 1);
            EXPECT_EQ(key.found, c.values[i].has_value());
            if (c.values[i]) {
                EXPECT_EQ(key.value, *c.values[i]);
                EXPECT_EQ(key.valid, *c.values[i] >= 1);
            }
            EXPECT_EQ(key.read, i < c.read);
        }
    }

    // The plug-in's own stage, on the stand-ins, with the same file.
    const plugin_outcome plugin = run_plugin();
    EXPECT_EQ(plugin.result == 0, judgement.file_used);
    EXPECT_EQ(plugin.buckets, judgement.buckets);
    EXPECT_EQ(plugin.stage_log, as_logged(judgement.log));
    EXPECT_EQ(plugin.defaults_notice, !judgement.file_used);
    EXPECT_EQ(judgement.log.empty(), judgement.file_used);

    const command_output text = report_settings(judgement, false);
    EXPECT_EQ(text.status, c.file_used ? 0 : 1);
    EXPECT_NE(text.out.find(c.file_used ? "the plug-in will use the file's settings\n"
                                        : "the plug-in will use the built-in settings: " + reason + "\n"),
              std::string::npos)
        << text.out;

    const command_output json = report_settings(judgement, true);
    EXPECT_EQ(json.status, text.status);
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["settings"], c.file_used ? "file" : "defaults");
    EXPECT_EQ(object.contains("reason"), !c.file_used);
    ASSERT_EQ(object["keys"].size(), judgement.keys.size());
    for (size_t i = 0; i < judgement.keys.size(); ++i) {
        const nlohmann::json& key = object["keys"][i];
        EXPECT_EQ(key["key"], judgement.keys[i].key);
        EXPECT_EQ(key["found"], judgement.keys[i].found);
        EXPECT_EQ(key["read"], judgement.keys[i].read);
        EXPECT_EQ(key.contains("value"), judgement.keys[i].found);
        if (judgement.keys[i].found) {
            EXPECT_EQ(key["value"], judgement.keys[i].value);
        }
    }
    const std::vector<settings_record> logged = as_logged(judgement.log);
    ASSERT_EQ(object["log"].size(), logged.size());
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(object["log"][i]["level"], logged[i].level);
        EXPECT_EQ(object["log"][i]["message"], logged[i].text);
    }
    ASSERT_EQ(object["buckets"].size(), 2u);
    for (size_t type = 0; type < 2; ++type) {
        EXPECT_EQ(object["buckets"][type]["bucket"], type);
        EXPECT_EQ(object["buckets"][type]["capacity"], plugin.buckets[type].capacity);
        EXPECT_EQ(object["buckets"][type]["refill"], plugin.buckets[type].refill);
    }
}

INSTANTIATE_TEST_SUITE_P(files, check_config, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A file given stands in for the agent's, whatever lies at the agent's path.
TEST(check_config_file, judges_the_file_given_in_place_of_the_agents) {
    const fs::path folder = make_scratch_folder(fs::current_path() / "scratch", "check_config_given");
    ASSERT_FALSE(folder.empty());
    const fs::path file = folder / "staged.ini";
    std::ofstream(file, std::ios::binary) << file_of({"3", "7", "11", "13"});

    const settings_judgement judgement = settings_check({(folder / "no_agent" / "bin").string(), file.string()});
    EXPECT_EQ(judgement.path, file.string());
    EXPECT_TRUE(judgement.file_used) << judgement.reason;
    EXPECT_EQ(judgement.buckets, (std::vector<settings_bucket>{{7, 3}, {13, 11}}));
    remove_scratch(folder);
}

// The plug-in resolves its template into a buffer of its own; a root that
// leaves no room for the whole path leaves it no file at all.
TEST(check_config_file, a_path_past_the_plugins_room_gives_the_built_in_settings) {
    const std::string root = "/" + std::string(300, 'r') + "/bin";
    const settings_judgement judgement = settings_check({root, ""});
    const std::string path = root + "/../config/cap_log_conf.ini";
    EXPECT_EQ(judgement.path, path);
    EXPECT_FALSE(judgement.file_used);
    EXPECT_EQ(judgement.reason,
              "its path is " + std::to_string(path.size()) + " bytes long, and the plug-in has room for 259");
    EXPECT_EQ(judgement.log, (std::vector<settings_record>{{0, "load config failed\n"}}));
    EXPECT_EQ(judgement.buckets, (std::vector<settings_bucket>{{200, 100}, {131027, 25600}}));
}

}  // namespace
