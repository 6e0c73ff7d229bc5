// Windows accounts as this system trusts them: a process's user, and an
// account's name for a message. The endpoint's server, the agent's folders
// and the pipe's access list are all judged against the same user.
#ifndef COMMON_ACCOUNT_WIN_H
#define COMMON_ACCOUNT_WIN_H

#include <windows.h>

#include <string>
#include <vector>

// The TOKEN_USER of `process`'s token; empty, with the system's error code
// in *error, when it cannot be read.
std::vector<unsigned char> account_token_user(HANDLE process, DWORD* error);

// The user's SID in a TOKEN_USER that account_token_user read.
PSID account_user_sid(std::vector<unsigned char>& token_user);

// "DOMAIN\user", or the SID's text when the account has no name here.
std::string account_name(PSID sid);

#endif
