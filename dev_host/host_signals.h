// The signals the dev host takes in hand besides Ctrl-C.
#ifndef DEV_HOST_HOST_SIGNALS_H
#define DEV_HOST_HOST_SIGNALS_H

// A write past the process's file-size limit (ulimit -f) fails with EFBIG,
// which the log takes as its own failure, instead of ending the process
// (SIGXFSZ on POSIX; Windows has no such signal).
void host_signals_keep_file_limit_from_ending_the_process();

#endif
