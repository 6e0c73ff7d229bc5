// libzembase: the agent's base services (logging, mutexes, path templates,
// bounded formatting, ini files, keepalive resource, liveness registry).
#ifndef HOST_LIBZEMBASE_H
#define HOST_LIBZEMBASE_H

#include <stddef.h>
#include <stdint.h>

#include "host_api.h"

#ifdef HOST_BUILDING_LIBZEMBASE
#define ZEMBASE_API HOST_EXPORT
#else
#define ZEMBASE_API HOST_IMPORT
#endif

HOST_EXTERN_C_BEGIN

// ---- logging
// Writes one record: time, level, thread, file:line and the formatted text.
// Callable from any thread. Without an open log the record goes to stderr.
ZEMBASE_API int error_output(int level, const char* file, int line, const char* format, ...)
    HOST_PRINTF(4, 5);

// Opens the module's log at `path` (the file itself is path + ".log"; missing
// folders are created). `max_level` is the most verbose level recorded:
// records of a higher level are dropped, so 5 keeps every level in use.
ZEMBASE_API int autolog_init(const char* path, int max_level);
ZEMBASE_API int autolog_deinit(void);

// ---- mutexes
// An opaque handle; null stands for a mutex not yet created.
typedef void* th_mutex_t;

// 0 with a usable handle in *mutex; otherwise -1 (the slot may then hold
// anything and must not be used).
ZEMBASE_API int th_mutex_init(th_mutex_t* mutex);
ZEMBASE_API int th_mutex_lock(th_mutex_t mutex);
ZEMBASE_API int th_mutex_unlock(th_mutex_t mutex);
ZEMBASE_API int th_mutex_destroy(th_mutex_t mutex);

// ---- path templates
// Resolves `path_template`: a leading "@" stands for the agent's root folder.
// Writes a zero-terminated path; a result that does not fit `size` bytes
// gives an empty string and -1. Returns 0 on success.
ZEMBASE_API int dirutils_path_transform(const char* path_template, char* out, size_t size);

// ---- bounded formatting
// vsnprintf semantics: always zero-terminates when size > 0; returns the
// length the full text would have had.
ZEMBASE_API int str_snprintf(char* buffer, size_t size, const char* format, ...) HOST_PRINTF(3, 4);

// ---- ini files
typedef struct ini_file ini_file;

// Null when the file cannot be opened or read.
ZEMBASE_API ini_file* ini_file_load(const char* path);
// The value text, valid until ini_file_free; null when the key is absent.
ZEMBASE_API const char* ini_file_get(const ini_file* ini, const char* section, const char* key);
ZEMBASE_API void ini_file_free(ini_file* ini);

// ---- keepalive resource and liveness registry
// 0 on success; otherwise failure, with errno describing it.
ZEMBASE_API int load_keepalive_resource(void);
ZEMBASE_API void unload_keepalive_resource(void);
// Registers `name` with the liveness registry; `timeout_s` is how long the
// registry waits for a liveness update before it deems the module dead.
// 0 on success; otherwise failure, with errno describing it.
ZEMBASE_API int reg_module(const char* name, int timeout_s);
// Records that the calling module is alive now.
ZEMBASE_API int update_module_time(void);

HOST_EXTERN_C_END

#endif
