// The system's error codes on Windows: told in errno values, so that callers
// on both systems report failures in one vocabulary, or in the system's own
// words, for one-line messages.
#ifndef COMMON_SYSTEM_ERROR_WIN_H
#define COMMON_SYSTEM_ERROR_WIN_H

#include <string>

// The errno value for the Win32 error `code` (as GetLastError() gives it):
// ENOENT, EACCES, EBUSY, ENOSPC or ENAMETOOLONG for the file errors that have
// one, EIO for any other.
int errno_from_win32(unsigned long code);

// "Access is denied (5)": the system's message without its line end or full
// stop, and the code; "error (<code>)" for a code the system has no text for.
std::string system_error_text(unsigned long code);

#endif
