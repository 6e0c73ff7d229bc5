#include "account_win.h"

#include <sddl.h>

std::vector<unsigned char> account_token_user(HANDLE process, DWORD* error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        *error = GetLastError();
        buffer.clear();
    }
    CloseHandle(token);
    return buffer;
}

PSID account_user_sid(std::vector<unsigned char>& token_user) {
    return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

std::string account_name(PSID sid) {
    char name[256];
    char domain[256];
    DWORD name_size = sizeof name;
    DWORD domain_size = sizeof domain;
    SID_NAME_USE use{};
    if (LookupAccountSidA(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        // An account of no domain (Everyone) has an empty one, whatever its size says.
        return domain[0] != '\0' ? std::string(domain) + "\\" + name : std::string(name);
    }
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an account that cannot be named";
    const std::string named = std::string("the account ") + text;
    LocalFree(text);
    return named;
}
