/* A shared library that a reviewer would turn away: linked with an
   executable stack, lazy binding and no RELRO, compiled without the stack
   protector (see its options) although a function of it holds an array, and
   exporting a function beside the plug-in's three. The hardening check must
   reject it. */
#include <string.h>

__attribute__((visibility("default"))) int mox_token_bucket_init(void) { return 0; }
__attribute__((visibility("default"))) int _get_token_bucket(int type, int count) { return type + count; }
__attribute__((visibility("default"))) int _get_curr_token_num(int type) { return type; }
__attribute__((visibility("default"))) int tb_breach_extra(const char* text) {
    char copy[64];
    strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    return (int)strlen(copy);
}
