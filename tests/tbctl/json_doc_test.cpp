// JSON.md against itself and against what tbctl prints: each documented
// example parses and holds its command's documented fields, and each
// command's real output, from recorded answers, holds only those.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent_reply.h"
#include "alive_command.h"
#include "check_config_command.h"
#include "count_command.h"
#include "json_doc.h"
#include "agent_liveness_file.h"
#include "agent_path.h"
#include "os_clock.h"
#include "text_name.h"
#include "replay_session.h"
#include "scratch_root.h"
#include "status_command.h"
#include "version_command.h"
#include "watch_view.h"

namespace {

using json = nlohmann::json;

// The page is read and parsed on the first call, and the tests share that result.
const std::map<std::string, documented_command>& doc() {
    static const std::map<std::string, documented_command> commands = read_json_doc(json_doc_text());
    return commands;
}

// Comparing this text with "" makes a failing test print the full list of mismatches, one to a
// line.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

TEST(json_doc, every_example_parses_and_holds_its_commands_documented_fields) {
    // Without this check a page that could not be read would give an empty map, and the loop below
    // would pass without testing anything.
    ASSERT_FALSE(doc().empty()) << "no sections read from " << TBCTL_JSON_DOC;
    for (const auto& [name, command] : doc()) {
        EXPECT_FALSE(command.examples.empty()) << name << ": no example";
        ASSERT_TRUE(command.fields.count("version")) << name << ": no version field";
        for (const std::string& example : command.examples) {
            // With false as the third argument a bad text gives a discarded value instead of an
            // exception, so the failure can name the command and the example.
            const json value = json::parse(example, nullptr, false);
            ASSERT_FALSE(value.is_discarded()) << name << ": the example does not parse: " << example;
            // Parsed again as ordered_json because plain json sorts its keys and would lose which
            // field the text puts first.
            EXPECT_EQ(nlohmann::ordered_json::parse(example).begin().key(), "version") << name << ": " << example;
            EXPECT_EQ(value["version"], JSON_FORMAT_VERSION) << name;
            EXPECT_EQ(joined(json_doc_mismatches(command, value)), "") << name << ": " << example;
        }
    }
}

// Proves that the checker does report mismatches; otherwise the tests that expect none could pass
// on a checker that finds nothing. The inputs each break one rule: a field spelt "token" inside a
// list element, a code given as a string, and a missing list. Searching for one message leaves
// room for other mismatches in the same object.
TEST(json_doc, a_field_off_the_table_or_of_another_type_is_found) {
    const documented_command& status = doc().at("status");
    EXPECT_NE(joined(json_doc_mismatches(status, json::parse(R"({"version":1,"code":0,"text":"",
        "buckets":[{"bucket":0,"active":true,"token":5}]})"))).find("buckets[].token: not documented"),
              std::string::npos);
    EXPECT_NE(joined(json_doc_mismatches(status, json::parse(R"({"version":1,"code":"0","text":"","buckets":[]})")))
                  .find("code: not of type integer"),
              std::string::npos);
    EXPECT_NE(joined(json_doc_mismatches(status, json::parse(R"({"version":1,"code":0,"text":""})")))
                  .find("buckets: missing"),
              std::string::npos);
}

// The bytes must form one whole answer, fed in a single call; the reader's own complaint is shown
// if they do not.
reply_answer read_recorded(const std::string& bytes) {
    reply_reader reader;
    EXPECT_EQ(reply_reader_feed(&reader, bytes), reply_status::complete) << reader.problem;
    return reader.answer;
}

count_lookup looked_up(log_search search, count_kind kind, int value) {
    count_lookup lookup;
    lookup.search = search;
    lookup.record = count_record{kind, value};
    lookup.log_path = "/agent/var/log/agent/token_bucket.log";
    return lookup;
}

// The command is the page's section name, which picks the table its output is checked against.
struct printed {
    std::string command;
    command_output output;
};

std::vector<printed> outputs_of_each_command() {
    report_context context;
    context.address = "/agent/var/run/ipc.sock";
    context.json = true;
    const reply_answer ack = read_recorded("REPLY 0 9\nrecv_succ");
    const std::string status_active =
        "OUTPUT token_bucket 49\n0\nmax_token: 200\ntoken: 57\ntoken_per_second: 100\n"
        "OUTPUT token_bucket 44\n1\nmax_token: 5\ntoken: 5\ntoken_per_second: 3\nREPLY 0 9\nrecv_succ";
    const std::string status_starting =
        "OUTPUT token_bucket 13\n0\nnot active\nOUTPUT token_bucket 13\n1\nnot active\nREPLY 0 9\nrecv_succ";
    std::vector<printed> out = {
        {"ack", report_reply(context, ack)},
        {"send", report_reply(context, read_recorded("REPLY 1 9\nerror cmd"))},
        {"count", report_count(context, "1", ack, looked_up(log_search::found, count_kind::count, 3))},
        {"count", report_count(context, "1", ack, looked_up(log_search::found, count_kind::no_count, 0))},
        {"count", report_count(context, " 7", ack, looked_up(log_search::found, count_kind::type_error, 7))},
        {"count", report_count(context, "x", ack, looked_up(log_search::not_yet, count_kind::count, 0))},
        {"count", report_count(context, "0", ack, looked_up(log_search::unreadable, count_kind::count, 0))},
        {"status", report_status(context, read_recorded(status_active))},
        {"status", report_status(context, read_recorded(status_starting))},
        {"version", report_version(true)},
    };
    const std::filesystem::path root = make_scratch_root(temporary_folder(), "tbctl_json_doc");
    std::string error;
    const std::string bin = agent_bin(root).string();
    EXPECT_TRUE(liveness_write(liveness_registry_path_for_root(bin),
                               {{"token_bucket", 180, wall_clock_ms(), own_process_id()}, {"stopped", 5, 0, 0}},
                               &error))
        << error;
    const liveness_outcome registry = liveness_check(bin, wall_clock_ms());
    out.push_back({"alive", report_alive(registry, true)});

    // check-config: a file the plug-in takes, one it refuses a value of, and
    // one it cannot load.
    const std::filesystem::path taken = root / "taken.ini";
    const std::filesystem::path refused = root / "refused.ini";
    std::ofstream(taken) << "[token_bucket]\nsecond_add_token_0 = 20\nmax_token_size_0 = 60\n"
                            "second_add_token_1 = 500\nmax_token_size_1 = 900\n";
    std::ofstream(refused) << "[token_bucket]\nsecond_add_token_0 = 20\nmax_token_size_0 = 0x10\n";
    for (const std::filesystem::path& file : {taken, refused, root / "missing.ini"}) {
        out.push_back({"check-config", report_settings(settings_check({bin, file.string()}), true)});
    }

    // replay: every record, with UTC times and in seconds, a bucket served
    // and one no setting serves, lines passed over and sorted.
    const std::filesystem::path utc = root / "utc.csv";
    const std::filesystem::path seconds = root / "seconds.csv";
    std::ofstream(utc) << "time,bucket,tokens\n2026-12-25T06:00:00.200Z,1,2\n2026-12-25T06:00:01.100Z,0,5\n"
                          "2026-12-25T06:00:01.150Z,0,5\n2026-12-25T06:00:02.100Z,0,5\n";
    std::ofstream(seconds) << "1.5,0,5\nnot a take\n0.5,1,1\n1.6,0,0\n1.7,0,-3\n";
    for (int run = 0; run < 3; ++run) {
        replay_request request;
        request.trace = (run == 2 ? seconds : utc).string();
        request.settings_file = taken.string();
        request.json = true;
        request.per_second = true;
        request.suggest = true;
        request.share_e9 = run == 1 ? 0 : 500000000;
        if (run != 1) request.phase_ms = 0;
        request.skip_bad = request.sort = run == 2;
        std::string printed_lines;
        std::string errors;
        replay_execute(request, [&](const std::string& text) { printed_lines += text; },
                       [&](const std::string& text) { errors += text; });
        EXPECT_EQ(errors, "") << request.trace;
        for (size_t at = 0; at < printed_lines.size();) {
            const size_t end = printed_lines.find('\n', at);
            command_output line;
            line.out = printed_lines.substr(at, end - at);
            out.push_back({"replay", line});
            at = end + 1;
        }
    }
    std::filesystem::remove_all(root);

    // watch: a sample answered with both buckets' figures, a sample the
    // agent did not answer, and one before the buckets and the module are up.
    watch_frame answered;
    answered.wall_ms = wall_clock_ms();
    answered.address = context.address;
    answered.answering = true;
    answered.module = watch_module_of(registry);
    for (int type = 0; type < 2; ++type) {
        watch_bucket bucket;
        bucket.status = bucket_status{type, true, 200, 57, 100};
        bucket.counted_now = true;
        bucket.take = type == 0 ? 1 : 3000;
        bucket.figures.samples_short = 4;
        bucket.figures.tokens_max_short = 200;
        bucket.figures.zero_share_short = 0.25;
        bucket.figures.short_share_short = type == 0 ? 0.25 : 0.5;
        bucket.figures.samples_long = 40;
        bucket.figures.zero_share_long = 0.1;
        bucket.figures.short_share_long = type == 0 ? 0.1 : 0.4;
        answered.buckets.push_back(bucket);
    }
    watch_frame gone = answered;
    gone.answering = false;
    gone.problem = "no agent answers at /agent/var/run/ipc.sock";
    for (watch_bucket& bucket : gone.buckets) {
        bucket.counted_now = false;
        bucket.figures.samples_short = 0;
    }
    watch_frame starting;
    starting.wall_ms = answered.wall_ms;
    starting.answering = true;
    starting.buckets = {watch_bucket{bucket_status{0, false, 0, 0, 0}, false, 1, {}},
                        watch_bucket{bucket_status{1, false, 0, 0, 0}, false, 1, {}}};
    starting.module.readable = true;
    watch_frame unreadable = starting;
    unreadable.module.readable = false;
    unreadable.module.error = "not a regular file";
    for (const watch_frame* frame : {&answered, &gone, &starting, &unreadable}) {
        command_output output;
        output.out = watch_json(*frame);
        out.push_back({"watch", output});
    }
    return out;
}

TEST(json_doc, each_commands_output_holds_only_its_documented_fields) {
    for (const printed& p : outputs_of_each_command()) {
        // Stops here with a clear message, since at() below would throw for a command without a
        // section.
        ASSERT_TRUE(doc().count(p.command)) << p.command << " has no section in " << TBCTL_JSON_DOC;
        const json value = json::parse(p.output.out, nullptr, false);
        ASSERT_FALSE(value.is_discarded()) << p.command << ": " << p.output.out;
        EXPECT_EQ(joined(json_doc_mismatches(doc().at(p.command), value)), "") << p.command << ": " << p.output.out;
    }
}

}  // namespace
