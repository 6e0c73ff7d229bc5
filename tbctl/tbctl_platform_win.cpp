/*
 * Finds the program's directory and reads environment variables through the wide Windows calls,
 * converting to and from UTF-8 at the edge, so that callers handle only narrow strings.
 */
#include <windows.h>

#include <vector>

#include "tbctl_platform.h"

namespace {

std::string to_utf8(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring to_wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    // With a length of -1 the size counts the terminator: "ab" gives 3, and the resize below
    // leaves 2. A failed conversion starts from 1 and so ends empty.
    std::wstring out(static_cast<size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

std::string tbctl_program_dir() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path cut short returns the whole buffer size, so that is refused along with the 0 of a
    // failure.
    if (length == 0 || length >= buffer.size()) return {};
    const std::string path = to_utf8(buffer.data(), static_cast<int>(length));
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::string tbctl_getenv(const char* name) {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetEnvironmentVariableW(to_wide(name).c_str(), buffer.data(),
                                                 static_cast<DWORD>(buffer.size()));
    // An unset variable and an empty one both give 0; a value too long for the buffer returns the
    // size it needs and is given as empty too.
    if (length == 0 || length >= buffer.size()) return {};
    return to_utf8(buffer.data(), static_cast<int>(length));
}
