// The plug-in's settings stage for real: its own objects on the agent's
// stand-in libraries, reading the settings file under ZEM_AGENT_ROOT and
// logging to the module's log there, then taking the built-in settings when
// the stage fails, as the worker does. Writes the stage's result and the
// settings the table ends with to the file named by its argument:
// "<result> <refill 0> <capacity 0> <refill 1> <capacity 1>".
#include <cstdio>

#include "bucket_config.h"
#include "bucket_table.h"
#include "libzembase.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: plugin_settings_probe RESULT_FILE\n");
        return 2;
    }
    // The module's log as the worker opens it.
    char log_path[520] = {};
    if (dirutils_path_transform("@/../var/log/agent/token_bucket", log_path, sizeof log_path) != 0 ||
        autolog_init(log_path, 5) != 0) {
        std::fprintf(stderr, "plugin_settings_probe: the module's log cannot be opened\n");
        return 3;
    }
    const int result = token_bucket_load_config();
    if (result != 0) token_bucket_load_default_config();
    autolog_deinit();

    const token_bucket_settings settings = token_bucket_current_settings();
    FILE* out = std::fopen(argv[1], "w");
    if (!out) return 3;
    std::fprintf(out, "%d %d %d %d %d\n", result, settings.bucket[0].token_per_second, settings.bucket[0].max_token,
                 settings.bucket[1].token_per_second, settings.bucket[1].max_token);
    return std::fclose(out) == 0 ? 0 : 3;
}
