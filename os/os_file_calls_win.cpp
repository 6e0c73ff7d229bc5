#include "os_file_calls_win.h"

// The system's functions are imported: their addresses are read from the
// import table when the program is loaded, so are no constants. Each entry
// is a function of this library's own that calls the system's, whose
// address is one, so no code runs to fill the table.
constinit os_file_call_table os_file_calls = {
    .CreateFileW = [](auto... arguments) { return ::CreateFileW(arguments...); },
    .CreateDirectoryW = [](auto... arguments) { return ::CreateDirectoryW(arguments...); },
    .GetFileAttributesW = [](auto... arguments) { return ::GetFileAttributesW(arguments...); },
    .GetFileType = [](auto... arguments) { return ::GetFileType(arguments...); },
    .GetFileInformationByHandle = [](auto... arguments) { return ::GetFileInformationByHandle(arguments...); },
    .GetFileSizeEx = [](auto... arguments) { return ::GetFileSizeEx(arguments...); },
    .GetSecurityInfo = [](auto... arguments) { return ::GetSecurityInfo(arguments...); },
    .ReadFile = [](auto... arguments) { return ::ReadFile(arguments...); },
    .WriteFile = [](auto... arguments) { return ::WriteFile(arguments...); },
    .SetFilePointerEx = [](auto... arguments) { return ::SetFilePointerEx(arguments...); },
    .SetEndOfFile = [](auto... arguments) { return ::SetEndOfFile(arguments...); },
    .MoveFileExW = [](auto... arguments) { return ::MoveFileExW(arguments...); },
    .DeleteFileW = [](auto... arguments) { return ::DeleteFileW(arguments...); },
    .FindFirstFileW = [](auto... arguments) { return ::FindFirstFileW(arguments...); },
    .FindNextFileW = [](auto... arguments) { return ::FindNextFileW(arguments...); },
    .FindClose = [](auto... arguments) { return ::FindClose(arguments...); },
    .CloseHandle = [](auto... arguments) { return ::CloseHandle(arguments...); },
    .BCryptGenRandom = [](auto... arguments) { return ::BCryptGenRandom(arguments...); },
};
