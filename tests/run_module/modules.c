/* Modules for run-module's own tests: start functions that answer 0 and 3,
   and no module_start, the name run-module calls by default. */
#if defined(_WIN32)
#define MODULE_EXPORT __declspec(dllexport)
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

MODULE_EXPORT int start_ok(void) { return 0; }
MODULE_EXPORT int start_refused(void) { return 3; }
