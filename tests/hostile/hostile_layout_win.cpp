// Windows has no FIFOs, device nodes, modes or umask in the file system, and
// the tests have no second user; symbolic links need a privilege that a
// test run does not hold, and Wine makes them as links of its host system.
#include <windows.h>
#include <aclapi.h>

#include "hostile_layout.h"

std::string plant_symlink(const fs::path&, const fs::path&) {
    return "symbolic links need a privilege the test run does not hold";
}
std::string plant_fifo(const fs::path&) { return "Windows has no FIFO in its file system"; }
std::string plant_zero_device(const fs::path&) { return "Windows has no device nodes in its file system"; }
std::string give_to_nobody(const fs::path&) { return "the test run has no second user"; }
std::string set_mode(const fs::path&, unsigned) { return "Windows files have no mode bits"; }
std::string give_tree_to_nobody(const fs::path&) { return "the test run has no second user"; }
std::string give_to_root(const fs::path&) { return "the test run has no second user"; }
std::string run_as_nobody(const std::function<std::string()>&, std::string*) { return "the test run has no second user"; }
int mode_of(const fs::path&) { return -1; }
bool set_umask(unsigned, unsigned*) { return false; }
long long this_process_id() { return static_cast<long long>(GetCurrentProcessId()); }

bool endpoint_in_run_folder() { return false; }

std::string plant_folder_open_to_everyone(const fs::path& folder) {
    fs::create_directories(folder);
    unsigned char world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof world;
    if (!CreateWellKnownSid(WinWorldSid, nullptr, world, &size)) return "cannot make Everyone's SID";
    EXPLICIT_ACCESSW grant{};
    grant.grfAccessPermissions = GENERIC_ALL;
    grant.grfAccessMode = SET_ACCESS;
    grant.grfInheritance = NO_INHERITANCE;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(world);
    PACL access = nullptr;
    if (SetEntriesInAclW(1, &grant, nullptr, &access) != ERROR_SUCCESS) return "cannot make the access list";
    std::wstring path = folder.wstring();
    const DWORD set = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                            access, nullptr);
    LocalFree(access);
    return set == ERROR_SUCCESS ? "" : "SetNamedSecurityInfoW failed (" + std::to_string(set) + ")";
}

const char* open_to_everyone_fault() { return "lets Everyone write in it"; }
