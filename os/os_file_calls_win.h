// The seam's table on Windows (os_file_calls.h): each entry is the Win32
// call of its name, with its own parameters.
#ifndef OS_OS_FILE_CALLS_WIN_H
#define OS_OS_FILE_CALLS_WIN_H

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>

#include "os_file_calls.h"

struct os_file_call_table {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CreateDirectoryW) CreateDirectoryW;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::GetFileSizeEx) GetFileSizeEx;
    decltype(&::GetSecurityInfo) GetSecurityInfo;
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::SetFilePointerEx) SetFilePointerEx;
    decltype(&::SetEndOfFile) SetEndOfFile;
    decltype(&::MoveFileExW) MoveFileExW;
    decltype(&::DeleteFileW) DeleteFileW;
    decltype(&::FindFirstFileW) FindFirstFileW;
    decltype(&::FindNextFileW) FindNextFileW;
    decltype(&::FindClose) FindClose;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::BCryptGenRandom) BCryptGenRandom;
};

#endif
