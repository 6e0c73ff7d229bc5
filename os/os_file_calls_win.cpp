#include "os_file_calls_win.h"

// The addresses are those of the import libraries' thunks, which the
// linker fills in: no code runs to fill the table.
constinit os_file_call_table os_file_calls = {
    .CreateFileW = ::CreateFileW,
    .CreateDirectoryW = ::CreateDirectoryW,
    .GetFileAttributesW = ::GetFileAttributesW,
    .GetFileType = ::GetFileType,
    .GetFileInformationByHandle = ::GetFileInformationByHandle,
    .GetFileSizeEx = ::GetFileSizeEx,
    .GetSecurityInfo = ::GetSecurityInfo,
    .ReadFile = ::ReadFile,
    .WriteFile = ::WriteFile,
    .SetFilePointerEx = ::SetFilePointerEx,
    .SetEndOfFile = ::SetEndOfFile,
    .MoveFileExW = ::MoveFileExW,
    .DeleteFileW = ::DeleteFileW,
    .FindFirstFileW = ::FindFirstFileW,
    .FindNextFileW = ::FindNextFileW,
    .FindClose = ::FindClose,
    .CloseHandle = ::CloseHandle,
    .BCryptGenRandom = ::BCryptGenRandom,
};
