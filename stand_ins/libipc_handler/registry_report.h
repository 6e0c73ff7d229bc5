// The registry's reports: each is one line on stderr, however much of a
// client's text it quotes.
#ifndef IPC_HANDLER_REGISTRY_REPORT_H
#define IPC_HANDLER_REGISTRY_REPORT_H

#include <string>
#include <string_view>

// Writes "libipc_handler: <text>" as a line on stderr.
void registry_report(const std::string& text);

// A client's line as a report may show it: cut short, and without bytes
// that would make the report more than one line.
std::string registry_quoted(std::string_view line);

#endif
