// The Windows endpoint's lock: the pipe's access list names the registry's
// own user, SYSTEM and the Administrators, and nobody else.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "ipc_endpoint.h"
#include "ipc_test_support.h"
#include "libipc_handler.h"
#include "libzemipc.h"
#include "platform.h"

namespace {

// Answers on the same connection with the same seq and req_id before returning. The 9 is the
// length of "recv_succ" without its terminating null.
int replying_request(void* conn, uint64_t seq, uint32_t req_id, int32_t, const char*) {
    return zem_ipc_response(conn, seq, req_id, 0, "recv_succ", 9);
}

// Returns the SID of the account running the test in S-1-... text form, or an empty string if any
// step fails; the caller must check for empty before searching with it.
std::string own_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // This first call is expected to fail: with no buffer it only stores the needed byte count in
    // size. TOKEN_USER is followed by a variable-length SID, so sizeof would be too small.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string text;
    char* sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

class ipc_endpoint_windows : public ::testing::Test {
protected:
    void SetUp() override { use_fresh_agent_root(); }
};

TEST_F(ipc_endpoint_windows, the_pipe_lets_in_only_its_owner_system_and_administrators) {
    ipc_handler_ops ops{};
    ops.on_request = replying_request;
    ASSERT_EQ(reg_ipc_handler("tk_hdl", &ops), 0);
    const std::string name = ipc_endpoint_address();
    // rfind with position 0 can match only at the start, so this is a prefix check.
    ASSERT_EQ(name.rfind("\\\\.\\pipe\\zem_ipc-", 0), 0u) << name;

    // READ_CONTROL is what allows the DACL to be read through this handle; generic read and write
    // are requested alongside it.
    const HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    PSECURITY_DESCRIPTOR security = nullptr;
    const DWORD read = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       nullptr, nullptr, &security);
    // The descriptor is a separate allocation, so it outlives the handle and is released with
    // LocalFree below.
    CloseHandle(pipe);
    ASSERT_EQ(read, static_cast<DWORD>(ERROR_SUCCESS));
    char* sddl = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(security, SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, &sddl, nullptr));
    const std::string acl = sddl;
    LocalFree(sddl);
    LocalFree(security);
    const std::string user = own_user_sid();
    ASSERT_FALSE(user.empty());
    // Three entries, each allowing everything, for exactly these three.
    int entries = 0;
    // SDDL puts each entry in its own parentheses, so counting "(" counts entries:
    // "D:(A;;FA;;;SY)(A;;FA;;;BA)" would give 2.
    for (size_t at = acl.find('('); at != std::string::npos; at = acl.find('(', at + 1)) ++entries;
    EXPECT_EQ(entries, 3) << acl;
    // An entry's last field is its trustee, so the leading ";;;" and closing ")" make the match
    // cover the whole SID, not part of a longer one.
    EXPECT_NE(acl.find(";;;" + user + ")"), std::string::npos) << acl;
    EXPECT_NE(acl.find(";;;SY)"), std::string::npos) << acl;
    EXPECT_NE(acl.find(";;;BA)"), std::string::npos) << acl;
    EXPECT_EQ(acl.find(";;;WD)"), std::string::npos) << "everyone: " << acl;

    // With the raw handle closed, a full request shows that the endpoint still serves a client
    // running as its owner.
    ipc_test_client control;
    EXPECT_EQ(control.ask("REQUEST tk_hdl 1").text, "recv_succ");
}

}  // namespace
