/* The token bucket plug-in: two rate-limiting buckets (type 0 and type 1)
   shared by every module of the host process. Each bucket holds a count of
   tokens; once a second it gains its refill amount, up to its capacity.

   For C and C++ callers alike: it compiles as C89, C99, C11 and C++ without
   a warning at -Wall -Wextra -pedantic, and includes nothing. */
#ifndef TOKEN_BUCKET_H
#define TOKEN_BUCKET_H

/* On Windows a module that links an import library of the plug-in calls
   through the DLL's import table; the plug-in itself exports by its .def
   file, so it is built with TOKEN_BUCKET_BUILDING and declares nothing. */
#if defined(_WIN32) && defined(TOKEN_BUCKET_BUILDING)
#define TOKEN_BUCKET_API
#elif defined(_WIN32)
#define TOKEN_BUCKET_API __declspec(dllimport)
#else
#define TOKEN_BUCKET_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The buckets are not active yet: the plug-in is still starting, or its
   start-up failed. */
#define TB_ERR_NOT_READY (-101)
/* The bucket type is neither 0 nor 1, or the token count is negative. */
#define TB_ERR_INVALID_PARAM (-102)

/* Starts the plug-in: creates its worker thread and returns 0 at once,
   without waiting for the start-up (the buckets answer TB_ERR_NOT_READY
   until it is done). If the worker cannot be created the process ends with
   status -1. Call it once per process: a further call is refused with -1 and
   changes nothing. When the host ends the worker's event loop the plug-in
   ends the process with status 1.

   The first second: once the start-up is done, both buckets hold no token
   until their first refill, one second later. In that second a take of one
   token or more answers 0 and a count answers 0, as for a bucket that is
   empty; from then on each second brings the refill amount. A module that
   starts with the agent treats those answers as it treats any refusal (it
   drops or keeps the record by its own rule) and asks again later, not in
   a loop without a pause. */
TOKEN_BUCKET_API int mox_token_bucket_init(void);

/* Takes `token_num` tokens from bucket `type`, all or nothing.
   Returns token_num when they were taken; 0 when the bucket holds fewer (it
   keeps its count) and for a token_num of 0; TB_ERR_INVALID_PARAM;
   TB_ERR_NOT_READY. Thread-safe, callable at any time from the moment the
   library is loaded; it never logs, never allocates and waits only for the
   bucket's own lock. */
TOKEN_BUCKET_API int _get_token_bucket(int type, int token_num);

/* The current count of bucket `type` (never negative), TB_ERR_INVALID_PARAM
   or TB_ERR_NOT_READY: tell a count from an error by the sign. Thread-safe,
   like _get_token_bucket. */
TOKEN_BUCKET_API int _get_curr_token_num(int type);

#ifdef __cplusplus
}
#endif

#endif
