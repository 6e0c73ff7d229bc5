// Prints a binary's version resource as Windows' own reader sees it (the
// one behind Explorer's Details tab and PowerShell's VersionInfo): the fixed
// file version, then each string of the U.S. English, Unicode block, one
// "Name=value" a line in UTF-8, or "Name: none" for one it lacks. Exit
// status 1 when the binary has no resource.
#include <windows.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_info_probe FILE\n");
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::printf("no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) {
        std::printf("unreadable version resource (error %lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) &&
        fixed_size >= sizeof *fixed && fixed->dwSignature == VS_FFI_SIGNATURE) {
        std::printf("fixed FileVersion=%lu.%lu.%lu.%lu\n", HIWORD(fixed->dwFileVersionMS),
                    LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                    LOWORD(fixed->dwFileVersionLS));
        std::printf("fixed ProductVersion=%lu.%lu.%lu.%lu\n", HIWORD(fixed->dwProductVersionMS),
                    LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                    LOWORD(fixed->dwProductVersionLS));
        std::printf("fixed FileType=%lu\n", fixed->dwFileType);
    }
    const wchar_t* names[] = {L"FileDescription", L"FileVersion",    L"InternalName",
                              L"OriginalFilename", L"ProductName",   L"ProductVersion",
                              L"CompanyName",      L"LegalCopyright"};
    for (const wchar_t* name : names) {
        wchar_t path[96];
        swprintf(path, sizeof path / sizeof *path, L"\\StringFileInfo\\040904B0\\%ls", name);
        wchar_t* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &length) || !length) {
            std::printf("%ls: none\n", name);
            continue;
        }
        char text[1024];
        const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, nullptr, nullptr);
        std::printf("%ls=%s\n", name, size > 0 ? text : "(not convertible)");
    }
    return 0;
}
