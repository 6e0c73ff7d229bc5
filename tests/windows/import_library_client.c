/* A module of the agent as its engineers would build one: it includes
   token_bucket.h, links an import library of the plug-in (the test builds it
   twice, against the MSVC-style .lib with lld-link and against the GNU
   .dll.a with mingw-w64's ld) and calls the three functions through the
   DLL's import table. It needs no C runtime, so that nothing but the import
   library joins it to the plug-in. Exit status 0 when a take was granted and
   the count read; otherwise it says what went wrong. */
#include "token_bucket.h"

/* The few kernel32 functions it calls, declared here: the MSVC-style build
   has no Windows headers. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int status);

#define STD_OUTPUT_HANDLE ((unsigned long)-11)
/* The plug-in's start-up runs on its own thread: up to a minute for it
   and for the first refill on a loaded machine. */
#define WAIT_STEP_MS 10
#define WAIT_STEPS 6000

static void put_text(const char* text) {
    unsigned long size = 0, written = 0;
    while (text[size]) ++size;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static void put_number(int value) {
    char digits[16];
    int at = (int)sizeof digits - 1;
    unsigned int magnitude = value < 0 ? 0u - (unsigned int)value : (unsigned int)value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0) digits[--at] = '-';
    put_text(digits + at);
}

static void fail(const char* what, int value) {
    put_text(what);
    put_number(value);
    put_text("\n");
    ExitProcess(1);
}

void client_start(void) {
    int started = mox_token_bucket_init();
    if (started != 0) fail("mox_token_bucket_init() = ", started);

    int count = _get_curr_token_num(0);
    for (int step = 0; step < WAIT_STEPS && count < 1; ++step) {
        if (count < 0 && count != TB_ERR_NOT_READY) fail("_get_curr_token_num(0) = ", count);
        Sleep(WAIT_STEP_MS);
        count = _get_curr_token_num(0);
    }
    if (count < 1) fail("bucket 0 holds no token to take: ", count);

    /* Both arguments reach the plug-in: a wrong type and a negative count
       are refused as such. */
    int wrong_type = _get_token_bucket(2, 1);
    if (wrong_type != TB_ERR_INVALID_PARAM) fail("_get_token_bucket(2, 1) = ", wrong_type);
    int negative = _get_token_bucket(0, -1);
    if (negative != TB_ERR_INVALID_PARAM) fail("_get_token_bucket(0, -1) = ", negative);

    int taken = _get_token_bucket(0, 1);
    if (taken != 1) fail("_get_token_bucket(0, 1) = ", taken);
    int left = _get_curr_token_num(0);
    if (left < 0) fail("_get_curr_token_num(0) after the take = ", left);

    put_text("took 1 token of bucket 0's ");
    put_number(count);
    put_text(", ");
    put_number(left);
    put_text(" left\n");
    ExitProcess(0);
}
