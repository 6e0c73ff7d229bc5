#include "wire_request.h"

#include "text_integer.h"
#include "text_name.h"

namespace {

// The next field up to a space (or the end), and the rest after that space.
std::string_view next_field(std::string_view* rest, bool* had_space) {
    const size_t space = rest->find(' ');
    const std::string_view field = rest->substr(0, space);
    *had_space = space != std::string_view::npos;
    *rest = *had_space ? rest->substr(space + 1) : std::string_view{};
    return field;
}

}  // namespace

bool ipc_parse_request(std::string_view line, ipc_request* out, std::string* reason) {
    *out = ipc_request{};
    if (line.size() > IPC_MAX_LINE) {
        *reason = "line too long";
        return false;
    }
    if (line.find('\0') != std::string_view::npos) {
        *reason = "zero byte in the line";
        return false;
    }

    std::string_view rest = line;
    bool more = false;
    const std::string_view verb = next_field(&rest, &more);
    if (verb == "REQUEST") out->kind = ipc_request_kind::request;
    else if (verb == "STATUS") out->kind = ipc_request_kind::status;
    else if (verb == "CHANGE") out->kind = ipc_request_kind::change;
    else {
        *reason = "unknown request";
        return false;
    }

    const std::string_view handler = more ? next_field(&rest, &more) : std::string_view{};
    if (!text_is_name(handler)) {
        *reason = "bad handler name";
        return false;
    }
    out->handler = std::string(handler);

    if (out->kind == ipc_request_kind::status) {
        if (more) {
            *reason = "STATUS takes only a handler name";
            return false;
        }
        return true;
    }

    const std::string_view number = more ? next_field(&rest, &more) : std::string_view{};
    if (!whole_int32(number, &out->number)) {
        *reason = out->kind == ipc_request_kind::request ? "bad command number" : "bad status";
        return false;
    }
    if (out->kind == ipc_request_kind::change) {
        if (more) {
            *reason = "CHANGE takes a handler name and a status";
            return false;
        }
        return true;
    }
    out->payload = std::string(rest);
    return true;
}

namespace {

bool is_header_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool ends_with_http_version(std::string_view line) {
    // " HTTP/1.1": the version field of a request line.
    constexpr std::string_view MARK = " HTTP/";
    if (line.size() < MARK.size() + 3) return false;
    const std::string_view tail = line.substr(line.size() - MARK.size() - 3);
    return tail.substr(0, MARK.size()) == MARK && is_digit(tail[MARK.size()]) &&
           tail[MARK.size() + 1] == '.' && is_digit(tail[MARK.size() + 2]);
}

}  // namespace

bool ipc_looks_like_http(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    static constexpr std::string_view METHODS[] = {"GET",     "HEAD",  "POST",  "PUT",  "DELETE",
                                                   "CONNECT", "OPTIONS", "TRACE", "PATCH"};
    const std::string_view first = line.substr(0, line.find(' '));
    if (first.size() < line.size()) {
        for (std::string_view method : METHODS) {
            if (first == method) return true;
        }
    }
    if (ends_with_http_version(line)) return true;
    size_t name = 0;
    while (name < line.size() && is_header_name_char(line[name])) ++name;
    return name > 0 && name < line.size() && line[name] == ':';
}

bool control_request_line(std::string_view handler, int32_t command, const std::string* payload,
                          std::string* line) {
    std::string text = "REQUEST " + std::string(handler) + " " + std::to_string(command);
    if (payload) {
        if (payload->find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return false;
        text += ' ';
        text += *payload;
    }
    if (text.size() > IPC_MAX_LINE) return false;
    *line = text + "\n";
    return true;
}

std::string control_status_line(std::string_view handler) { return "STATUS " + std::string(handler) + "\n"; }
