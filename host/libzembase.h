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

// Reads and parses the whole file at `path`. Null when it cannot be opened
// or read (a missing file, a folder, a read error), or memory runs out; any
// text that was read parses, since lines that fit no rule below are skipped.
//
// The syntax, line by line:
// - "[name]" opens the section `name`; text after the "]" is ignored. Keys
//   before the first section line belong to the section "". A "[" line
//   without "]" is skipped, and the section before it goes on.
// - "key = value": the first "=" splits the line. Key and value lose the
//   spaces and tabs around them; inner ones stay. A line without "=", or
//   with nothing before it, is skipped.
// - A line whose first non-blank character is ";" or "#" is a comment. There
//   are no comments at the end of a value line: "10 ; ten" is the value.
// - Lines end at LF, CRLF or a lone CR. A UTF-8 byte-order mark at the very
//   start is skipped. A zero byte ends the text.
// - No quoting, escapes or continuation lines: a value is the rest of its
//   line as it stands. Lines may be of any length.
//
// Names are matched without regard to ASCII case ("Token_Bucket" is
// "token_bucket"), as Windows' own profile functions do. A key given twice in
// a section keeps its last value; a section given twice is one section.
ZEMBASE_API ini_file* ini_file_load(const char* path);
// The value text of `key` in `section`, valid until ini_file_free; null when
// the section or the key is absent, or any argument is null. A key written
// with nothing after its "=" is present: its value is the empty text "".
ZEMBASE_API const char* ini_file_get(const ini_file* ini, const char* section, const char* key);
// Releases the handle and every text it handed out; null is ignored.
ZEMBASE_API void ini_file_free(ini_file* ini);

// ---- keepalive resource and liveness registry
// 0 on success; otherwise failure, with errno describing it.
// The resource is the file "@/../var/run/token_bucket.keepalive", holding the
// pid, held exclusively while loaded (an advisory lock on POSIX, a handle
// that shares no writing on Windows). While one process holds it, a load by
// another fails with EWOULDBLOCK (POSIX) or EBUSY (Windows); a second load
// by the holder fails with EBUSY. Other failures carry the failing call's
// errno.
ZEMBASE_API int load_keepalive_resource(void);
// Lets go of the hold, so another process can load it; the file stays.
ZEMBASE_API void unload_keepalive_resource(void);
// Registers `name` with the liveness registry; `timeout_s` is how long the
// registry waits for a liveness update before it deems the module dead.
// 0 on success; otherwise failure, with errno describing it.
// The registry is the file "@/../var/run/liveness" (its format: the
// stand-ins' liveness_file.h), replaced whole on every change. The
// registration counts as a first update; registering a name again sets its
// new number. EINVAL for a null or empty name, one of more than 63 bytes or
// with a byte other than a letter, digit, '_', '.' or '-', or a number below
// 1; otherwise the errno of the failing file operation.
ZEMBASE_API int reg_module(const char* name, int timeout_s);
// Records that the calling module is alive now: every module registered by
// this process gets the current time. 0 on success; -1 with errno ENOENT
// when this process registered none, or the failing file operation's errno.
ZEMBASE_API int update_module_time(void);

HOST_EXTERN_C_END

#endif
