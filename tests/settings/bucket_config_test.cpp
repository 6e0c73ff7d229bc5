// The settings stage: what token_bucket_load_config reads, hands to the
// table, logs and releases for each outcome, what it makes of a value's
// number, and what the worker leaves in the table afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bucket_config.h"
#include "plugin_test_support.h"

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

const std::string SECTION = "token_bucket";
const std::string REFILL_0 = "second_add_token_0";
const std::string CAPACITY_0 = "max_token_size_0";
const std::string REFILL_1 = "second_add_token_1";
const std::string CAPACITY_1 = "max_token_size_1";
const std::vector<std::string> KEYS_IN_ORDER = {REFILL_0, CAPACITY_0, REFILL_1, CAPACITY_1};
constexpr const char* SETTINGS_PATH_TEMPLATE = "@/../config/cap_log_conf.ini";

struct settings {
    int32_t refill_0, capacity_0, refill_1, capacity_1;
    bool operator==(const settings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const settings& s) {
    return out << "{" << s.refill_0 << ", " << s.capacity_0 << ", " << s.refill_1 << ", "
               << s.capacity_1 << "}";
}

settings table_settings() {
    const token_bucket_settings table = token_bucket_current_settings();
    return {table.bucket[0].token_per_second, table.bucket[0].max_token,
            table.bucket[1].token_per_second, table.bucket[1].max_token};
}

const settings DEFAULTS = {100, 200, 25600, 131027};
const settings UNWRITTEN = {0, 0, 0, 0};

// A valid file whose values differ from the defaults and from each other, so
// that every stored value tells where it came from.
std::vector<fake_ini_entry> valid_file() {
    return {{SECTION, REFILL_0, "20"},
            {SECTION, CAPACITY_0, "60"},
            {SECTION, REFILL_1, "500"},
            {SECTION, CAPACITY_1, "900"}};
}

std::vector<fake_ini_entry> with(std::vector<fake_ini_entry> entries, const std::string& key,
                                 const std::string& value) {
    for (fake_ini_entry& entry : entries) {
        if (entry.key == key) entry.value = value;
    }
    return entries;
}

std::vector<fake_ini_entry> without(std::vector<fake_ini_entry> entries,
                                    const std::vector<std::string>& keys) {
    std::erase_if(entries, [&](const fake_ini_entry& entry) {
        return std::find(keys.begin(), keys.end(), entry.key) != keys.end();
    });
    return entries;
}

std::vector<std::string> looked_up_keys() {
    std::vector<std::string> keys;
    for (const fake_ini_lookup& lookup : fake_ini_lookups()) {
        EXPECT_EQ(lookup.section, SECTION) << "key " << lookup.key;
        keys.push_back(lookup.key);
    }
    return keys;
}

// The file is the subject here: each test gives its own.
class settings_test : public plugin_test {
protected:
    settings_test() : plugin_test(plugin_settings::ini_file) {}
};

// ---- the routine's outcomes

struct outcome_case {
    const char* name;
    std::optional<std::vector<fake_ini_entry>> file;  // nullopt: the load fails
    std::optional<std::string> message;               // the level-0 record, if any
    const char* message_format;
    settings written;  // the table when the routine returns: all four or none
    std::vector<std::string> lookups;
};

std::ostream& operator<<(std::ostream& out, const outcome_case& c) { return out << c.name; }

const outcome_case OUTCOMES[] = {
    {"load_fails", std::nullopt, "load config failed\n", "load config failed\n", UNWRITTEN, {}},
    {"refill_0_absent", without(valid_file(), {REFILL_0}), "no config second_add_token_0\n",
     "no config %s\n", UNWRITTEN, {REFILL_0}},
    {"capacity_0_absent", without(valid_file(), {CAPACITY_0}), "no config max_token_size_0\n",
     "no config %s\n", UNWRITTEN, {REFILL_0, CAPACITY_0}},
    {"bucket_0_below_1", with(valid_file(), CAPACITY_0, "-5"), "invalid config\n",
     "invalid config\n", UNWRITTEN, {REFILL_0, CAPACITY_0}},
    {"refill_1_absent", without(valid_file(), {REFILL_1}), "no config second_add_token_1\n",
     "no config %s\n", UNWRITTEN, {REFILL_0, CAPACITY_0, REFILL_1}},
    // Bucket 0 was read and judged valid, and still the table gets nothing.
    {"capacity_1_absent", without(valid_file(), {CAPACITY_1}), "no config max_token_size_1\n",
     "no config %s\n", UNWRITTEN, KEYS_IN_ORDER},
    {"bucket_1_below_1", with(valid_file(), REFILL_1, "0"), "invalid config\n",
     "invalid config\n", UNWRITTEN, KEYS_IN_ORDER},
    // A bucket is judged only once both its keys are read.
    {"refill_0_zero_and_capacity_0_absent", without(with(valid_file(), REFILL_0, "0"), {CAPACITY_0}),
     "no config max_token_size_0\n", "no config %s\n", UNWRITTEN, {REFILL_0, CAPACITY_0}},
    // Bucket 0 is judged before any key of bucket 1 is looked up.
    {"bucket_0_invalid_and_bucket_1_absent",
     without(with(valid_file(), REFILL_0, "0"), {REFILL_1, CAPACITY_1}), "invalid config\n",
     "invalid config\n", UNWRITTEN, {REFILL_0, CAPACITY_0}},
    {"section_absent",
     std::vector<fake_ini_entry>{{"other", REFILL_0, "20"}, {"other", CAPACITY_0, "60"},
                                 {"other", REFILL_1, "500"}, {"other", CAPACITY_1, "900"}},
     "no config second_add_token_0\n", "no config %s\n", UNWRITTEN, {REFILL_0}},
    {"all_valid", valid_file(), std::nullopt, nullptr, {20, 60, 500, 900}, KEYS_IN_ORDER},
    {"all_one", std::vector<fake_ini_entry>{{SECTION, REFILL_0, "1"}, {SECTION, CAPACITY_0, "1"},
                                            {SECTION, REFILL_1, "1"}, {SECTION, CAPACITY_1, "1"}},
     std::nullopt, nullptr, {1, 1, 1, 1}, KEYS_IN_ORDER},
    // A refill amount above the capacity is no error.
    {"refill_above_capacity", with(valid_file(), REFILL_0, "500"), std::nullopt, nullptr,
     {500, 60, 500, 900}, KEYS_IN_ORDER},
};

void set_file(const outcome_case& c) {
    if (c.file) {
        fake_ini_set(*c.file);
    } else {
        fake_ini_fail_load();
    }
}

class load_config_outcome : public settings_test,
                            public ::testing::WithParamInterface<outcome_case> {};

TEST_P(load_config_outcome, logs_stores_and_releases_as_the_outcome_requires) {
    const outcome_case& c = GetParam();
    set_file(c);

    const int result = token_bucket_load_config();

    EXPECT_EQ(result, c.message ? -1 : 0);
    EXPECT_EQ(table_settings(), c.written);
    EXPECT_THAT(looked_up_keys(), ElementsAreArray(c.lookups));

    // Exactly the one reason, at level 0, text byte for byte; nothing on success.
    const std::vector<fake_call> logs = fake_logs();
    if (c.message) {
        ASSERT_EQ(logs.size(), 1u) << fake_journal_tail(12);
        EXPECT_EQ(logs[0].level, 0);
        EXPECT_EQ(logs[0].message, *c.message);
        EXPECT_EQ(logs[0].format, c.message_format);
        EXPECT_EQ(logs[0].file, "bucket_config.cpp");
        EXPECT_GT(logs[0].line, 0);
    } else {
        EXPECT_THAT(logs, IsEmpty()) << fake_journal_tail(12);
    }

    // The handle of a successful load is freed once, after the reason is
    // logged; a failed load leaves nothing to free.
    const std::vector<fake_call> loads = fake_calls("ini_file_load");
    ASSERT_EQ(loads.size(), 1u);
    const std::vector<fake_call> frees = fake_calls("ini_file_free");
    if (!c.file) {
        EXPECT_EQ(fake_ini_free_count(), 0);
    } else {
        EXPECT_EQ(fake_ini_free_count(), 1);
        ASSERT_EQ(frees.size(), 1u);
        EXPECT_EQ(frees[0].ini, loads[0].ini);
        if (!logs.empty()) {
            EXPECT_LT(logs[0].index, frees[0].index);
        }
        for (const fake_call& get : fake_calls("ini_file_get")) {
            EXPECT_LT(get.index, frees[0].index) << "looked up after the free";
        }
    }

    // Only the settings: no mutexes, no locks, not live (the counts are
    // checked at the settings stage below, once the table is live).
    EXPECT_EQ(fake_count("th_mutex_init"), 0u);
    EXPECT_EQ(fake_count("th_mutex_lock"), 0u);
    EXPECT_EQ(_get_curr_token_num(0), TB_ERR_NOT_READY);
    EXPECT_EQ(_get_curr_token_num(1), TB_ERR_NOT_READY);
}

INSTANTIATE_TEST_SUITE_P(outcomes, load_config_outcome, ::testing::ValuesIn(OUTCOMES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(settings_test, reads_the_agent_file_through_the_path_service_and_key_names_written_whole) {
    fake_ini_set(valid_file());
    ASSERT_EQ(token_bucket_load_config(), 0);

    const std::vector<fake_call> paths = fake_calls("dirutils_path_transform");
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].path_template, SETTINGS_PATH_TEMPLATE);
    const std::vector<fake_call> loads = fake_calls("ini_file_load");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].path, std::string(FAKE_AGENT_ROOT) + "/../config/cap_log_conf.ini");

    const std::vector<fake_call> keys = fake_calls("str_snprintf");
    ASSERT_EQ(keys.size(), KEYS_IN_ORDER.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].text, KEYS_IN_ORDER[i]) << "the key does not fit its buffer";
        EXPECT_EQ(keys[i].format, i % 2 == 0 ? "second_add_token_%d" : "max_token_size_%d");
    }
}

// The settings' path as the path service resolves it into the routine's
// buffer: the longest that fits is loaded whole; one a byte longer the
// service refuses, and the load is asked for no path rather than a cut one
// (which a real loader cannot load: the file is then not read).
struct settings_path_case {
    const char* name;
    size_t length;  // of the resolved path
    bool fits;
};

void PrintTo(const settings_path_case& c, std::ostream* os) { *os << c.name; }

class settings_path : public settings_test, public ::testing::WithParamInterface<settings_path_case> {};

TEST_P(settings_path, is_loaded_whole_or_not_at_all) {
    const settings_path_case& c = GetParam();
    const std::string root = agent_root_resolving_to(SETTINGS_PATH_TEMPLATE, c.length);
    const std::string resolved = root + std::string(SETTINGS_PATH_TEMPLATE).substr(1);
    ASSERT_EQ(resolved.size(), c.length);
    fake_set_agent_root(root);
    fake_ini_set(valid_file());
    token_bucket_load_config();

    const std::vector<fake_call> paths = fake_calls("dirutils_path_transform");
    ASSERT_EQ(paths.size(), 1u);
    const std::vector<fake_call> loads = fake_calls("ini_file_load");
    ASSERT_EQ(loads.size(), 1u);
    expect_whole_or_not_at_all(paths[0], loads[0].path, resolved, c.fits);
}

INSTANTIATE_TEST_SUITE_P(lengths, settings_path,
                         ::testing::Values(settings_path_case{"longest_that_fits", 259, true},
                                           settings_path_case{"one_byte_too_long", 260, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(settings_test, other_keys_and_sections_change_nothing) {
    std::vector<fake_ini_entry> file = {
        {"other", REFILL_0, "7"},         {"other", CAPACITY_0, "7"},
        {SECTION, "second_add_token_2", "7"}, {SECTION, "max_token_size_2", "7"},
        {SECTION, "unrelated", "7"},
    };
    for (const fake_ini_entry& entry : valid_file()) file.push_back(entry);
    fake_ini_set(file);

    ASSERT_EQ(token_bucket_load_config(), 0);
    EXPECT_EQ(table_settings(), (settings{20, 60, 500, 900}));
    EXPECT_THAT(looked_up_keys(), ElementsAreArray(KEYS_IN_ORDER));
}

// Any one of the four values below 1 rejects the file.
struct rejected_value {
    std::string key;
    std::string value;
};

void PrintTo(const rejected_value& c, std::ostream* os) { *os << c.key << " = " << c.value; }

class one_value_below_1 : public settings_test,
                          public ::testing::WithParamInterface<rejected_value> {};

TEST_P(one_value_below_1, is_invalid_config) {
    fake_ini_set(with(valid_file(), GetParam().key, GetParam().value));
    EXPECT_EQ(token_bucket_load_config(), -1);
    EXPECT_EQ(fake_log_count(0, "invalid config\n"), 1u);
    EXPECT_EQ(fake_logs().size(), 1u);
    EXPECT_EQ(fake_ini_free_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    keys, one_value_below_1,
    ::testing::Values(rejected_value{REFILL_0, "0"}, rejected_value{CAPACITY_0, "0"},
                      rejected_value{REFILL_1, "0"}, rejected_value{CAPACITY_1, "0"},
                      rejected_value{REFILL_0, "-5"}, rejected_value{CAPACITY_0, "-5"},
                      rejected_value{REFILL_1, "-5"}, rejected_value{CAPACITY_1, "-5"}),
    [](const auto& info) {
        return info.param.key + (info.param.value == "0" ? "_zero" : "_negative");
    });

// ---- what a value's number makes of the file
//
// A value's text is read by decimal_value_32, which has its own table of
// cases; these are the readings that decide whether a file is taken.

struct conversion_case {
    const char* name;
    std::string text;
    int32_t value;
};

std::ostream& operator<<(std::ostream& out, const conversion_case& c) { return out << c.name; }

const conversion_case CONVERSIONS[] = {
    {"one", "1", 1},
    // A number followed by other text is taken; text without one is 0.
    {"digits_then_a_word", "12 tokens", 12},
    {"letters", "abc", 0},
    // Beyond 32 bits the value is cut to the nearer limit; cutting off high
    // bits instead would turn 2^32 + 1 into an accepted 1, and -(2^32 - 1)
    // likewise.
    {"two_to_the_32_plus_1", "4294967297", INT32_MAX},
    {"minus_two_to_the_32_minus_1", "-4294967295", INT32_MIN},
};

class setting_conversion : public settings_test,
                           public ::testing::WithParamInterface<conversion_case> {};

// Read through the last key, whose value decides alone.
TEST_P(setting_conversion, stores_the_number_of_an_accepted_value_and_rejects_one_below_1) {
    const conversion_case& c = GetParam();
    fake_ini_set(with(valid_file(), CAPACITY_1, c.text));

    const int result = token_bucket_load_config();

    EXPECT_EQ(result, c.value >= 1 ? 0 : -1);
    EXPECT_EQ(fake_log_count(0, "invalid config\n"), c.value >= 1 ? 0u : 1u);
    EXPECT_EQ(table_settings(), c.value >= 1 ? (settings{20, 60, 500, c.value}) : UNWRITTEN);
}

INSTANTIATE_TEST_SUITE_P(texts, setting_conversion, ::testing::ValuesIn(CONVERSIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the worker's settings stage

class settings_stage : public settings_test,
                       public ::testing::WithParamInterface<outcome_case> {};

TEST_P(settings_stage, leaves_all_four_from_the_file_or_all_four_defaults) {
    const outcome_case& c = GetParam();
    set_file(c);
    start_plugin();

    const std::vector<fake_call> journal = fake_journal();
    const auto defaults_notice = std::find_if(journal.begin(), journal.end(), [](const fake_call& e) {
        return e.name == "error_output" && e.level == 2 && e.message == "load default config";
    });
    if (c.message) {
        EXPECT_EQ(table_settings(), DEFAULTS);
        ASSERT_NE(defaults_notice, journal.end()) << fake_journal_tail(20);
        EXPECT_EQ(fake_log_count(2, "load default config"), 1u);
        // The reason comes first, then the notice of the defaults.
        const auto reason = std::find_if(journal.begin(), journal.end(), [&](const fake_call& e) {
            return e.name == "error_output" && e.level == 0 && e.message == *c.message;
        });
        ASSERT_NE(reason, journal.end()) << fake_journal_tail(20);
        EXPECT_LT(reason->index, defaults_notice->index);
    } else {
        EXPECT_EQ(table_settings(), c.written);
        EXPECT_EQ(defaults_notice, journal.end()) << "defaults applied over a valid file";
    }
    EXPECT_EQ(fake_ini_free_count(), c.file ? 1 : 0);

    // Live with the same settings, and before the first tick every count 0.
    const std::vector<std::optional<token_bucket_figures>> live = visited_figures();
    ASSERT_EQ(live.size(), 2u);
    ASSERT_TRUE(live[0].has_value() && live[1].has_value()) << "the table is not active";
    EXPECT_EQ((settings{live[0]->token_per_second, live[0]->max_token, live[1]->token_per_second,
                        live[1]->max_token}),
              table_settings());
    EXPECT_EQ(live[0]->token, 0);
    EXPECT_EQ(live[1]->token, 0);

    // Settled before the buckets go live: the first mutex is created after
    // the last lookup.
    const std::vector<fake_call> mutexes = fake_calls("th_mutex_init");
    ASSERT_FALSE(mutexes.empty());
    for (const fake_call& get : fake_calls("ini_file_get")) {
        EXPECT_TRUE(get.on_worker);
        EXPECT_LT(get.index, mutexes.front().index);
    }
}

INSTANTIATE_TEST_SUITE_P(outcomes, settings_stage, ::testing::ValuesIn(OUTCOMES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(settings_test, settings_from_the_file_drive_the_refill) {
    // Bucket 0 refills more than it holds: every tick leaves it full.
    fake_ini_set({{SECTION, REFILL_0, "500"},
                  {SECTION, CAPACITY_0, "100"},
                  {SECTION, REFILL_1, "3"},
                  {SECTION, CAPACITY_1, "7"}});
    start_plugin();

    tick();
    EXPECT_EQ(_get_curr_token_num(0), 100);
    EXPECT_EQ(_get_curr_token_num(1), 3);
    tick(2);
    EXPECT_EQ(_get_curr_token_num(0), 100);
    EXPECT_EQ(_get_curr_token_num(1), 7);
}

}  // namespace
