// Fuzz target for the IPC endpoint's request lines, which come from any
// local client. Besides running the parser and the HTTP test under the
// sanitizers it checks what an accepted request must be: a handler name the
// wire can carry, a payload that is one zero-free line, a request that reads
// back the same when written out again, and never taken for HTTP unless its
// payload ends the way a request line's version does.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text_name.h"
#include "wire_request.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view line) {
    std::fprintf(stderr, "ipc_request_fuzz: %s: \"%.*s\"\n", what, static_cast<int>(line.size()),
                 line.data());
    std::abort();
}

std::string written_out(const ipc_request& request) {
    switch (request.kind) {
    case ipc_request_kind::status: return "STATUS " + request.handler;
    case ipc_request_kind::change:
        return "CHANGE " + request.handler + " " + std::to_string(request.number);
    case ipc_request_kind::request: break;
    }
    return "REQUEST " + request.handler + " " + std::to_string(request.number) + " " +
           request.payload;
}

}  // namespace

bool ends_with_http_version(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t mark = line.rfind(" HTTP/");
    return mark != std::string_view::npos && line.size() == mark + 9;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const bool http = ipc_looks_like_http(line);
    if (http != ipc_looks_like_http(std::string(line) + "\r") && (line.empty() || line.back() != '\r')) {
        fail("a CR at the end changes the HTTP test", line);
    }
    ipc_request request;
    std::string reason;
    if (!ipc_parse_request(line, &request, &reason)) {
        if (reason.empty()) fail("refused without a reason", line);
        if (reason.find('\n') != std::string::npos) fail("reason breaks the ERROR line", line);
        return 0;
    }
    if (line.size() > IPC_MAX_LINE) fail("over-long line accepted", line);
    if (request.handler.empty() || request.handler.size() > TEXT_NAME_MAX) fail("bad handler length", line);
    if (request.handler.find_first_of(" \n\r\t/\\") != std::string::npos) fail("bad handler", line);
    if (request.payload.find('\0') != std::string::npos) fail("zero byte in the payload", line);
    if (request.kind != ipc_request_kind::request && !request.payload.empty()) fail("payload outside a command", line);

    if (http && !ends_with_http_version(line)) fail("a request taken for HTTP", line);

    ipc_request again;
    if (!ipc_parse_request(written_out(request), &again, &reason)) fail("written out, refused", line);
    if (again.kind != request.kind || again.handler != request.handler ||
        again.number != request.number || again.payload != request.payload) {
        fail("written out, read back otherwise", line);
    }
    return 0;
}
