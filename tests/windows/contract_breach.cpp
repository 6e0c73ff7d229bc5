// A DLL that breaks the plug-in's binary contract on purpose: one export too
// many, the compiler's runtime linked as DLLs, and no TerminateThread. The
// contract checks must reject it, or they could not reject the plug-in.
#include <string>

extern "C" __declspec(dllexport) int mox_token_bucket_init(void) { return 0; }
extern "C" __declspec(dllexport) int _get_token_bucket(int, int) { return 0; }
extern "C" __declspec(dllexport) int _get_curr_token_num(int) { return 0; }
extern "C" __declspec(dllexport) int tb_breach_extra(const char* text) {
    return static_cast<int>(std::string(text).size());
}
