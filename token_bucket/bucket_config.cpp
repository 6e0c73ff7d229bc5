#include "bucket_config.h"

#include <cstdint>

#include "bucket_table.h"
#include "decimal_value.h"
#include "libzembase.h"
#include "plugin_texts.h"
#include "tb_log.h"

namespace {

constexpr int CONFIG_PATH_SIZE = 260;
constexpr int CONFIG_KEY_SIZE = 64;
constexpr const char* CONFIG_SECTION = "token_bucket";

// Gets one setting of bucket `type` into *setting; false when its key is
// absent, which is logged here.
bool read_setting(const ini_file* ini, const char* key_format, int type, int32_t* setting) {
    char key[CONFIG_KEY_SIZE];
    str_snprintf(key, sizeof key, key_format, type);
    const char* value = ini_file_get(ini, CONFIG_SECTION, key);
    if (value == nullptr) {
        TB_LOG(LOG_LEVEL_FAILURE, "no config %s\n", key);
        return false;
    }
    *setting = decimal_value_32(value);
    return true;
}

// Both keys of a bucket are read before either value is judged, so an
// absent key is reported even when the other value is already out of range.
bool read_bucket(const ini_file* ini, int type, token_bucket_setting* bucket) {
    if (!read_setting(ini, "second_add_token_%d", type, &bucket->token_per_second)) return false;
    if (!read_setting(ini, "max_token_size_%d", type, &bucket->max_token)) return false;
    if (bucket->token_per_second < PLUGIN_SETTING_MINIMUM || bucket->max_token < PLUGIN_SETTING_MINIMUM) {
        TB_LOG(LOG_LEVEL_FAILURE, "invalid config\n");
        return false;
    }
    return true;
}

}  // namespace

extern "C" int token_bucket_load_config(void) {
    // Zero-filled so that the load sees empty text even if the template
    // could not be resolved.
    char path[CONFIG_PATH_SIZE] = {};
    dirutils_path_transform(PLUGIN_SETTINGS_PATH_TEMPLATE, path, sizeof path);
    ini_file* ini = ini_file_load(path);
    if (ini == nullptr) {
        TB_LOG(LOG_LEVEL_FAILURE, "load config failed\n");
        return -1;
    }

    // Read into a value of its own, so that the table receives the file's
    // four values or none of them: after a failure the worker gives it the
    // defaults.
    token_bucket_settings settings{};
    int result = 0;
    for (int type = 0; type < TOKEN_BUCKET_NUM; ++type) {
        if (!read_bucket(ini, type, &settings.bucket[type])) {
            result = -1;
            break;
        }
    }
    ini_file_free(ini);
    if (result == 0) token_bucket_apply_settings(settings);
    return result;
}
