// The system's error codes on Windows, told in errno values, so that callers
// on both systems report failures in one vocabulary.
#ifndef COMMON_SYSTEM_ERROR_WIN_H
#define COMMON_SYSTEM_ERROR_WIN_H

// The errno value for the Win32 error `code` (as GetLastError() gives it):
// ENOENT, EACCES, EBUSY, ENOSPC or ENAMETOOLONG for the file errors that have
// one, EIO for any other.
int errno_from_win32(unsigned long code);

#endif
