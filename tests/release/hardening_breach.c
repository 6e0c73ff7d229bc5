/* A shared library that a reviewer would turn away: linked with an
   executable stack, lazy binding and no RELRO (see its link options), and
   exporting a function beside the plug-in's three. The hardening check must
   reject it. */
__attribute__((visibility("default"))) int mox_token_bucket_init(void) { return 0; }
__attribute__((visibility("default"))) int _get_token_bucket(int type, int count) { return type + count; }
__attribute__((visibility("default"))) int _get_curr_token_num(int type) { return type; }
__attribute__((visibility("default"))) int tb_breach_extra(void) { return 1; }
