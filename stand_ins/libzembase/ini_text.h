// The ini service's parser, reachable without a file: tests and the fuzzer
// feed it text from memory. Not part of the agent's interface.
#ifndef ZEMBASE_INI_TEXT_H
#define ZEMBASE_INI_TEXT_H

#include <cstddef>

#include "libzembase.h"

// Parses `length` bytes of ini text (the syntax is described beside
// ini_file_load). The text needs no terminating zero and is copied, so the
// caller may drop it at once. Release the result with ini_file_free. Null
// only when memory runs out: any text parses, lines that fit no rule are
// skipped.
ini_file* ini_text_parse(const char* text, size_t length);

#endif
