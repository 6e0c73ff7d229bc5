// What the Windows files of this tree share beside the Win32 API itself:
// text in UTF-8, as every part of this system keeps it, in the UTF-16 that
// the wide calls take; the system's error codes in errno values, so that
// callers on both systems report failures in one vocabulary, or in the
// system's own words, for one-line messages; and accounts as this system
// trusts them: a process's user, and an account's name for a message (the
// endpoint's server, the agent's folders and the pipe's access list are all
// judged against the same user). Windows only; os_posix.h is its POSIX side.
#ifndef OS_OS_WIN_H
#define OS_OS_WIN_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

std::wstring wide_from_utf8(const std::string& text);
// The `length` UTF-16 units at `text` in UTF-8; empty when they do not convert.
std::string utf8_from_wide(const wchar_t* text, size_t length);

// The errno value for the Win32 error `code` (as GetLastError() gives it):
// ENOENT, EACCES, EBUSY, ENOSPC or ENAMETOOLONG for the file errors that have
// one, EIO for any other.
int errno_from_win32(unsigned long code);

// "Access is denied (5)": the system's message without its line end or full
// stop, and the code; "error (<code>)" for a code the system has no text for.
std::string system_error_text(unsigned long code);

// The TOKEN_USER of `process`'s token; empty, with the system's error code
// in *error, when it cannot be read.
std::vector<unsigned char> account_token_user(HANDLE process, DWORD* error);

// The user's SID in a TOKEN_USER that account_token_user read.
PSID account_user_sid(std::vector<unsigned char>& token_user);

// "DOMAIN\user", or the SID's text when the account has no name here.
std::string account_name(PSID sid);

#endif
