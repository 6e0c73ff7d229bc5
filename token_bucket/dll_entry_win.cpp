// Loading and unloading the plug-in runs none of its code: every piece of
// state is constant-initialised and the start-up belongs to
// mox_token_bucket_init.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
