// libzembase: the agent's base services (logging, mutexes, path templates,
// bounded formatting, ini files, keepalive resource, liveness registry), as
// far as the plug-in relies on them. What our stand-in chooses where the
// agent promises nothing (the log's layout, the ini syntax, the files behind
// the keepalive resource and the registry) is in stand_ins/README.md.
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
// Writes one record to the module's log. Callable from any thread.
ZEMBASE_API int error_output(int level, const char* file, int line, const char* format, ...)
    HOST_PRINTF(4, 5);

// Opens the module's log at the resolved `path`; `max_level` is the most
// verbose level kept (the plug-in passes 5).
ZEMBASE_API int autolog_init(const char* path, int max_level);
// Closes the module's log; called once, just before the process exits.
ZEMBASE_API int autolog_deinit(void);

// ---- mutexes
// An opaque handle; null stands for a mutex not yet created.
typedef void* th_mutex_t;

// 0 with a usable handle in *mutex; any other result is failure, after which
// the slot may hold a null or a non-null handle and must not be used.
ZEMBASE_API int th_mutex_init(th_mutex_t* mutex);
// Blocking mutual exclusion between threads.
ZEMBASE_API int th_mutex_lock(th_mutex_t mutex);
ZEMBASE_API int th_mutex_unlock(th_mutex_t mutex);
// Releases a non-null handle.
ZEMBASE_API int th_mutex_destroy(th_mutex_t mutex);

// ---- path templates
// Writes the resolved, zero-terminated path of `path_template` (one that
// begins "@/../", "@" standing for the agent's own folder) into `out`, a
// buffer of `size` bytes.
ZEMBASE_API int dirutils_path_transform(const char* path_template, char* out, size_t size);

// ---- bounded formatting
// printf-style formatting into `buffer`, never past `size` bytes.
ZEMBASE_API int str_snprintf(char* buffer, size_t size, const char* format, ...) HOST_PRINTF(3, 4);

// ---- ini files
typedef struct ini_file ini_file;

// A handle on the settings file at the resolved `path`, or null when the file
// cannot be loaded.
ZEMBASE_API ini_file* ini_file_load(const char* path);
// The value of `key` in `section` as zero-terminated text, or null when the
// key is absent. The text stays valid until ini_file_free.
ZEMBASE_API const char* ini_file_get(const ini_file* ini, const char* section, const char* key);
// Releases the handle and its texts.
ZEMBASE_API void ini_file_free(ini_file* ini);

// ---- keepalive resource and liveness registry
// 0 on success; otherwise failure, with errno describing it.
ZEMBASE_API int load_keepalive_resource(void);
// Releases what load_keepalive_resource took.
ZEMBASE_API void unload_keepalive_resource(void);
// Registers the module `name` with the agent's liveness registry; `timeout_s`
// is how long the registry waits for a sign of life before it deems the
// module dead. 0 on success; otherwise failure, with errno describing it.
ZEMBASE_API int reg_module(const char* name, int timeout_s);
// Records that the calling module is alive now.
ZEMBASE_API int update_module_time(void);

HOST_EXTERN_C_END

#endif
