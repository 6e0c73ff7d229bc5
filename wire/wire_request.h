// The requests of the agent's local IPC endpoint: a text protocol of lines
// that a person can type (`nc -U <socket>` or `socat - UNIX-CONNECT:<socket>`)
// and a program can frame. The endpoint parses them, the control clients
// write them; the answers are wire_reply.h's.
//
// Requests, one per line, ended by "\n" (a "\r" before it is dropped); a
// line holds at most IPC_MAX_LINE bytes and never a zero byte:
//   REQUEST <handler> <command> [<payload>]   a command for a handler's on_request
//   STATUS <handler>                          a run-status print (print_status)
//   CHANGE <handler> <status>                 a status change (status_change)
// <handler> is a name of the agent's (text_name.h: 1 to 63 letters, digits,
// "_", "-" and "."); <command> and <status> are decimal 32-bit integers with
// an optional "-". The payload is the rest of the line after the one space
// that follows the command: it may be empty, and it keeps any further
// blanks.
//
// A line that is too long gets "ERROR line too long" once, and the rest of
// it up to its "\n" is dropped; any other line that is not a request gets
// an ERROR with the reason. The connection goes on in both cases.
//
// The endpoint closes a connection at once, without an answer, on a line
// that looks like HTTP (ipc_looks_like_http): a web page can make a browser
// send HTTP to a local endpoint, and its body lines must never be read as
// requests. It also closes a connection that completes no line within its
// idle timeout, and answers a connection past its limit with
// "ERROR too many connections", and one it has no thread for with
// "ERROR no thread for this connection", before closing it.
#ifndef WIRE_WIRE_REQUEST_H
#define WIRE_WIRE_REQUEST_H

#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t IPC_MAX_LINE = 4096;
// The endpoint's answers to a connection it cannot serve now: one past its
// limit, and one it could start no thread for (short of memory, say).
constexpr const char* IPC_BUSY_TEXT = "too many connections";
constexpr const char* IPC_NO_THREAD_TEXT = "no thread for this connection";

enum class ipc_request_kind { request, status, change };

struct ipc_request {
    ipc_request_kind kind = ipc_request_kind::request;
    std::string handler;
    int32_t number = 0;   // the command, or the status of a change
    std::string payload;  // of a command request; empty otherwise
};

// Reads one request line, without its line end. False, with a short reason
// for the ERROR answer, when the line is not a request.
bool ipc_parse_request(std::string_view line, ipc_request* out, std::string* reason);

// True for a line of an HTTP request: a request line ("GET / HTTP/1.1",
// "POST /x ...", any line ending in " HTTP/<major>.<minor>") or a header
// line ("Host: ...", a header name followed at once by ":"). No request of
// this protocol looks like either.
bool ipc_looks_like_http(std::string_view line);

// The request lines a client sends, with their "\n": a command for
// `handler` with or without a payload, and a run-status print. False (and
// no line) for a payload that the wire cannot carry: a line end or a zero
// byte, or a line too long.
bool control_request_line(std::string_view handler, int32_t command, const std::string* payload,
                          std::string* line);
std::string control_status_line(std::string_view handler);

#endif
