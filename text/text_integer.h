// Decimal integers in text that another program wrote: the whole text is the
// number, or nothing is read. Blanks, a "+" and trailing text are refused.
#ifndef TEXT_TEXT_INTEGER_H
#define TEXT_TEXT_INTEGER_H

#include <cstdint>
#include <string_view>

// Digits with an optional leading "-", within the type's range.
bool whole_int32(std::string_view text, int32_t* out);
bool whole_int64(std::string_view text, int64_t* out);

// Only the shortest form, as printf's "%d" writes it: no leading zero and no
// "-0", so that a text read back is exactly the text its writer made. A "-"
// only where `negative_allowed`.
bool canonical_int32(std::string_view text, bool negative_allowed, int32_t* out);
bool canonical_int64(std::string_view text, bool negative_allowed, int64_t* out);

#endif
