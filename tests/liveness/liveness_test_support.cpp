#include "liveness_test_support.h"

#include <gtest/gtest.h>

#include "agent_path.h"
#include "plugin_loader.h"

namespace fs = std::filesystem;

std::string probe_path() { return beside_program(TB_PROBE_FILE_NAME); }

fs::path registry_path(const fs::path& scratch) {
    // The agent root is the bin folder, not the scratch folder that holds it.
    return liveness_registry_path_for_root((scratch / "bin").string());
}

fs::path keepalive_path(const fs::path& scratch) {
    return scratch / "var" / "run" / "token_bucket.keepalive";
}

std::vector<liveness_record> read_registry(const fs::path& scratch) {
    std::vector<liveness_record> records;
    std::string error;
    EXPECT_TRUE(liveness_read(registry_path(scratch).string(), &records, &error)) << error;
    return records;
}

// The result points into records, so the vector must outlive it and stay unchanged; the first
// match wins.
const liveness_record* find_module(const std::vector<liveness_record>& records,
                                   const std::string& name) {
    for (const liveness_record& record : records) {
        if (record.name == name) return &record;
    }
    return nullptr;
}
