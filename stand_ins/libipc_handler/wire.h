// The local IPC endpoint's wire format, a text protocol of lines that a
// person can type (`nc -U <socket>` or `socat - UNIX-CONNECT:<socket>`) and
// a program can frame.
//
// Requests, one per line, ended by "\n" (a "\r" before it is dropped); a
// line holds at most IPC_MAX_LINE bytes and never a zero byte:
//   REQUEST <handler> <command> [<payload>]   a command for a handler's on_request
//   STATUS <handler>                          a run-status print (print_status)
//   CHANGE <handler> <status>                 a status change (status_change)
// <handler> is 1 to IPC_MAX_NAME characters of letters, digits, "_", "-" and
// "."; <command> and <status> are decimal 32-bit integers with an optional
// "-". The payload is the rest of the line after the one space that follows
// the command: it may be empty, and it keeps any further blanks.
//
// Answers, in the order the endpoint sends them:
//   OUTPUT <tag> <length>\n<length bytes>   a text the handler added to the run status
//   REPLY <code> <length>\n<length bytes>   the handler's reply; one per request
//   ERROR <reason>\n                         the endpoint's own answer, in place of a reply
// A line that is too long gets "ERROR line too long" once, and the rest of
// it up to its "\n" is dropped; any other line that is not a request gets
// an ERROR with the reason. The connection goes on in both cases.
//
// The endpoint closes a connection at once, without an answer, on a line
// that looks like HTTP (ipc_looks_like_http): a web page can make a browser
// send HTTP to a local endpoint, and its body lines must never be read as
// requests. It also closes a connection that completes no line within its
// idle timeout, and answers a connection past its limit with
// "ERROR too many connections" before closing it.
#ifndef IPC_HANDLER_WIRE_H
#define IPC_HANDLER_WIRE_H

#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t IPC_MAX_LINE = 4096;
constexpr size_t IPC_MAX_NAME = 63;

enum class ipc_request_kind { request, status, change };

struct ipc_request {
    ipc_request_kind kind = ipc_request_kind::request;
    std::string handler;
    int32_t number = 0;   // the command, or the status of a change
    std::string payload;  // of a command request; empty otherwise
};

// True for a name the wire can carry as <handler>.
bool ipc_is_handler_name(std::string_view text);

// Reads one request line, without its line end. False, with a short reason
// for the ERROR answer, when the line is not a request.
bool ipc_parse_request(std::string_view line, ipc_request* out, std::string* reason);

// True for a line of an HTTP request: a request line ("GET / HTTP/1.1",
// "POST /x ...", any line ending in " HTTP/<major>.<minor>") or a header
// line ("Host: ...", a header name followed at once by ":"). No request of
// this protocol looks like either.
bool ipc_looks_like_http(std::string_view line);

std::string ipc_output_frame(std::string_view tag, std::string_view text);
std::string ipc_reply_frame(int code, std::string_view text);
std::string ipc_error_frame(std::string_view reason);

#endif
