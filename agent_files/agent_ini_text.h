// The agent's ini syntax, read from text or from one of the agent's files:
// the base library's ini service hands these documents out as its handles,
// and tbctl reads settings files by the very same rules. The syntax is
// described in stand_ins/README.md.
#ifndef AGENT_FILES_AGENT_INI_TEXT_H
#define AGENT_FILES_AGENT_INI_TEXT_H

#include <cstddef>
#include <string>

// One parsed text: its sections, keys and values.
struct ini_text;

// Settings files are a few lines; anything much larger is not one.
constexpr size_t INI_TEXT_MAX_BYTES = 1024 * 1024;

// Parses `length` bytes of ini text. The text needs no terminating zero and
// is copied, so the caller may drop it at once. Release the result with
// ini_text_free. Null only when memory runs out: any text parses, lines
// that fit no rule are skipped.
ini_text* ini_text_parse(const char* text, size_t length);

// Reads and parses the file at `path`, as the agent reads its files
// (agent_checked_file.h: a link, a FIFO, a device, a folder, a file past
// INI_TEXT_MAX_BYTES, or a file or folder another user may have written is
// refused). 0 with the document in *ini; otherwise the reason as an errno
// value (ENOMEM when memory runs out), *ini null and, when the file is
// there but refused, what is wrong with it or its folder in *refusal
// (left empty for a missing file).
int ini_text_load(const std::string& path, ini_text** ini, std::string* refusal);

// Only the reading of ini_text_load: the file's bytes in *text, by the
// same rule and with the same results.
int ini_text_read(const std::string& path, std::string* text, std::string* refusal);

// The value of `key` in `section` as zero-terminated text, or null when the
// key is absent (or any argument is null). The text stays valid until
// ini_text_free.
const char* ini_text_value(const ini_text* ini, const char* section, const char* key);

// Whether any line opened `section`.
bool ini_text_has_section(const ini_text* ini, const char* section);

void ini_text_free(ini_text* ini);

#endif
