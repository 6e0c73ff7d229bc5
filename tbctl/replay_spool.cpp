#include "replay_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "temp_file.h"

namespace {

constexpr size_t BATCH = 4096;
constexpr size_t CHUNK = 1u << 20;
// Three varints of at most ten bytes each.
constexpr size_t MAX_RECORD = 30;
// The most takes a reader hands on at once.
constexpr size_t BATCH_MOST = 4096;

uint64_t zigzag(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }
int64_t unzigzag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

void put_varint(std::vector<unsigned char>* out, uint64_t value) {
    while (value >= 0x80) {
        out->push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<unsigned char>(value));
}

uint64_t get_varint(const unsigned char** at) {
    const unsigned char* p = *at;
    uint64_t value = *p & 0x7f;
    int shift = 7;
    while (*p++ & 0x80) {
        value |= static_cast<uint64_t>(*p & 0x7f) << shift;
        shift += 7;
    }
    *at = p;
    return value;
}

bool write_out(replay_spool* spool, std::string* problem) {
    if (!spool->file) {
        spool->file = temp_file_create(problem);
        if (!spool->file) return false;
    }
    if (std::fwrite(spool->memory.data(), 1, spool->memory.size(), spool->file) != spool->memory.size()) {
        *problem = std::string("cannot write the temporary file that keeps the takes: ") + std::strerror(errno);
        return false;
    }
    spool->memory.clear();
    return true;
}

// Decodes whole records from [*at, end) into `batch`, handing full batches on.
bool decode(const unsigned char** at, const unsigned char* end, int64_t* time, int64_t* line, int64_t* left,
            std::vector<take_record>* batch, const take_batch_consumer& consume, std::string* problem) {
    const unsigned char* p = *at;
    while (*left > 0 && static_cast<size_t>(end - p) >= MAX_RECORD) {
        take_record record;
        *time += static_cast<int64_t>(get_varint(&p));
        const uint64_t packed = get_varint(&p);
        *line += unzigzag(get_varint(&p));
        record.time_ns = *time;
        record.line = *line;
        record.bucket = static_cast<int32_t>(packed & 1);
        record.tokens = static_cast<int32_t>(unzigzag(packed >> 1));
        batch->push_back(record);
        --*left;
        if (batch->size() == BATCH) {
            if (!consume(batch->data(), batch->size(), problem)) return false;
            batch->clear();
        }
    }
    *at = p;
    return true;
}

}  // namespace

replay_spool::~replay_spool() {
    if (file) std::fclose(file);
}

bool spool_append(replay_spool* spool, const take_record* records, size_t count, std::string* problem) {
    // Room for the whole of the memory's share at once, and a batch past
    // it, so that the vector never grows past its share by doubling.
    if (spool->memory.capacity() == 0) spool->memory.reserve(SPOOL_MEMORY + BATCH_MOST * MAX_RECORD);
    for (size_t i = 0; i < count; ++i) {
        const take_record& record = records[i];
        const size_t before = spool->memory.size();
        put_varint(&spool->memory, static_cast<uint64_t>(record.time_ns - spool->last_time));
        put_varint(&spool->memory, zigzag(record.tokens) << 1 | static_cast<uint64_t>(record.bucket & 1));
        put_varint(&spool->memory, zigzag(record.line - spool->last_line));
        spool->bytes += static_cast<int64_t>(spool->memory.size() - before);
        spool->last_time = record.time_ns;
        spool->last_line = record.line;
        ++spool->takes;
    }
    if (spool->memory.size() >= SPOOL_MEMORY && !write_out(spool, problem)) return false;
    return true;
}

bool spool_replay(replay_spool* spool, const take_batch_consumer& consume, std::string* problem) {
    std::vector<take_record>& batch = spool->batch;
    batch.clear();
    batch.reserve(BATCH);
    int64_t time = 0, line = 0, left = spool->takes;
    // The bytes in the file come first, then those still in memory; a
    // record may straddle the two.
    std::vector<unsigned char>& buffer = spool->buffer;
    size_t begin = 0, end = 0;
    if (spool->file) {
        buffer.resize(CHUNK + 2 * MAX_RECORD);
        if (std::fflush(spool->file) != 0 || std::fseek(spool->file, 0, SEEK_SET) != 0) {
            *problem = std::string("cannot read back the temporary file that keeps the takes: ") + std::strerror(errno);
            return false;
        }
        for (;;) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            const size_t got = std::fread(buffer.data() + end, 1, CHUNK + MAX_RECORD - end, spool->file);
            if (got == 0) break;
            end += got;
            const unsigned char* at = buffer.data();
            if (!decode(&at, buffer.data() + end, &time, &line, &left, &batch, consume, problem)) return false;
            begin = static_cast<size_t>(at - buffer.data());
        }
        if (std::ferror(spool->file)) {
            *problem = std::string("cannot read back the temporary file that keeps the takes: ") + std::strerror(errno);
            return false;
        }
    }
    // The file may have left part of a record: it is whole with the first
    // bytes in memory.
    size_t from = 0;
    if (begin < end) {
        std::vector<unsigned char> bridge(buffer.begin() + static_cast<long>(begin), buffer.begin() + static_cast<long>(end));
        const size_t leftover = bridge.size();
        bridge.insert(bridge.end(), spool->memory.begin(),
                      spool->memory.begin() + static_cast<long>(std::min(spool->memory.size(), 2 * MAX_RECORD)));
        bridge.insert(bridge.end(), 2 * MAX_RECORD, 0);
        const unsigned char* at = bridge.data();
        while (left > 0 && static_cast<size_t>(at - bridge.data()) < leftover) {
            int64_t one = 1;
            if (!decode(&at, at + MAX_RECORD, &time, &line, &one, &batch, consume, problem)) return false;
            --left;
        }
        from = static_cast<size_t>(at - bridge.data()) - leftover;
    }
    // Zeros behind the memory, so that its last records decode as whole ones.
    const size_t kept = spool->memory.size();
    spool->memory.resize(kept + MAX_RECORD, 0);
    const unsigned char* at = spool->memory.data() + from;
    const bool decoded = decode(&at, spool->memory.data() + spool->memory.size(), &time, &line, &left, &batch, consume, problem);
    spool->memory.resize(kept);
    if (!decoded) return false;
    if (!batch.empty() && !consume(batch.data(), batch.size(), problem)) return false;
    return true;
}
