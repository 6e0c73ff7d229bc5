// Fuzz target for the reading of the liveness registry's file, which any
// process under the agent root may have written. What is accepted must be
// exactly the text the writer would make of the records read, so a reader
// never reads a record into something other than what the file says; what
// is refused must hand out nothing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent_liveness_record.h"
#include "text_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<liveness_record> records;
    std::string error;
    errno = 0;
    if (!liveness_parse(text, &records, &error)) {
        if (!records.empty() || error.empty() || errno != EILSEQ) {
            std::fprintf(stderr, "liveness_fuzz: a refusal handed out %zu records (%s)\n",
                         records.size(), error.c_str());
            std::abort();
        }
        return 0;
    }
    for (const liveness_record& record : records) {
        if (!text_is_name(record.name) || record.timeout_s < 1 ||
            record.last_update_ms < 0 || record.pid < 0) {
            std::fprintf(stderr, "liveness_fuzz: accepted a record out of range: %s\n",
                         record.name.c_str());
            std::abort();
        }
    }
    if (liveness_format(records) != text) {
        std::fprintf(stderr, "liveness_fuzz: accepted a text the writer would spell otherwise\n");
        std::abort();
    }
    return 0;
}
