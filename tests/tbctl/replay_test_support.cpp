#include "replay_test_support.h"

#include <cmath>

#include <gtest/gtest.h>

std::vector<take_record> records_of(const std::vector<hand_take>& takes) {
    std::vector<take_record> records;
    for (const hand_take& take : takes) {
        take_record record;
        record.time_ns = std::llround(take.seconds * 1e6) * 1000;
        record.line = static_cast<int64_t>(records.size()) + 1;
        record.bucket = take.bucket;
        record.tokens = take.tokens;
        records.push_back(record);
    }
    return records;
}

replay_settings settings_of(int capacity0, int refill0, int capacity1, int refill1) {
    replay_settings settings;
    settings.bucket[0] = {capacity0, refill0};
    settings.bucket[1] = {capacity1, refill1};
    return settings;
}

replay_result replay_records(const std::vector<take_record>& takes, const replay_settings& settings, int phase_ms,
                             replay_start start, std::vector<replay_second>* seconds) {
    replay_config config;
    config.settings = settings;
    config.phase_ns = static_cast<int64_t>(phase_ms) * NS_PER_MS;
    config.start = start;
    config.detail = seconds != nullptr;
    const take_feed feed = [&takes](const take_batch_consumer& consume, std::string* problem) {
        return consume(takes.data(), takes.size(), problem);
    };
    const second_consumer keep = [seconds](const replay_second& second) { seconds->push_back(second); };
    replay_result result;
    std::string problem;
    EXPECT_TRUE(replay_run(config, feed, seconds ? &keep : nullptr, &result, &problem))
        << problem;
    return result;
}

phase_choice worst_phase_of(const std::vector<take_record>& takes, const replay_settings& settings) {
    phase_choice choice;
    std::string problem;
    EXPECT_TRUE(replay_worst_phase(
        static_cast<int64_t>(takes.size()),
        [&](int phase_ms, int64_t (&refused)[REPLAY_BUCKETS], std::string*) {
            const replay_result result = replay_records(takes, settings, phase_ms);
            for (int b = 0; b < REPLAY_BUCKETS; ++b) refused[b] = result.bucket[b].refused;
            return true;
        },
        &choice, &problem))
        << problem;
    return choice;
}
