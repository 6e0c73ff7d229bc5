/* What a take and a count cost under Wine, through the plug-in's exports
   as the agent's modules reach them (LoadLibrary and GetProcAddress), beside
   whatever stand-ins share its folder: five runs of five million calls of
   each, one line a run. Shown by hand to compare two builds of the DLL (see
   docs/windows.md); not a test, as no test may depend on the
   machine's speed. */
#include <windows.h>

#include <stdio.h>

typedef int (*init_function)(void);
typedef int (*take_function)(int, int);
typedef int (*count_function)(int);

#define RUNS 5
#define CALLS 5000000

static double nanoseconds_per_call(LARGE_INTEGER start, LARGE_INTEGER end, LARGE_INTEGER frequency) {
    return (double)(end.QuadPart - start.QuadPart) * 1e9 / (double)frequency.QuadPart / CALLS;
}

int main(void) {
    HMODULE plugin = LoadLibraryW(L"mox_token_bucket.1.dll");
    if (!plugin) {
        printf("cannot load mox_token_bucket.1.dll (error %lu)\n", GetLastError());
        return 1;
    }
    init_function init = (init_function)(void*)GetProcAddress(plugin, "mox_token_bucket_init");
    take_function take = (take_function)(void*)GetProcAddress(plugin, "_get_token_bucket");
    count_function count = (count_function)(void*)GetProcAddress(plugin, "_get_curr_token_num");
    if (!init || !take || !count || init() != 0) {
        printf("the plug-in did not start\n");
        return 1;
    }
    while (count(1) < 0) Sleep(10);

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    volatile int sink = 0;
    for (int run = 0; run < RUNS; ++run) {
        /* Bucket 1 is soon drained: most takes are refused, each under the
           bucket's lock all the same. */
        QueryPerformanceCounter(&start);
        for (int call = 0; call < CALLS; ++call) sink += take(1, 1);
        QueryPerformanceCounter(&end);
        const double take_ns = nanoseconds_per_call(start, end, frequency);
        QueryPerformanceCounter(&start);
        for (int call = 0; call < CALLS; ++call) sink += count(1);
        QueryPerformanceCounter(&end);
        printf("take %.2f ns  count %.2f ns\n", take_ns, nanoseconds_per_call(start, end, frequency));
    }
    fflush(stdout);
    /* The plug-in's worker runs the event loop until the process ends. */
    ExitProcess(0);
}
