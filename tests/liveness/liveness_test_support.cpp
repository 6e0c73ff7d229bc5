#include "liveness_test_support.h"

#include <gtest/gtest.h>

#include "agent_path.h"
#include "plugin_loader.h"
#include "scratch_root.h"

namespace fs = std::filesystem;

std::string probe_path() { return beside_program(TB_PROBE_FILE_NAME); }

fs::path use_fresh_agent_root() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    const fs::path scratch = fs::current_path() / "scratch" / name;
    EXPECT_TRUE(make_agent_root_at(scratch)) << scratch;
    return scratch;
}

fs::path registry_path(const fs::path& scratch) {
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

const liveness_record* find_module(const std::vector<liveness_record>& records,
                                   const std::string& name) {
    for (const liveness_record& record : records) {
        if (record.name == name) return &record;
    }
    return nullptr;
}
