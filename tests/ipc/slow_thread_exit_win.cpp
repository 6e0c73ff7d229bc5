// A module that takes its time over every thread's end, as the many modules
// of an agent's host process do between themselves. Windows tells each
// loaded module of a thread's end one after the other, so a thread that has
// returned is still ending for a while: long enough to show a fault of the
// thread library that otherwise strikes only now and then (see
// docs/windows.md).
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_THREAD_DETACH) Sleep(1);
    return TRUE;
}
