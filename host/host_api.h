// Linkage and attribute macros shared by the agent service headers.
#ifndef HOST_API_H
#define HOST_API_H

#ifdef __cplusplus
#define HOST_EXTERN_C_BEGIN extern "C" {
#define HOST_EXTERN_C_END }
#else
#define HOST_EXTERN_C_BEGIN
#define HOST_EXTERN_C_END
#endif

// Each agent library exports its operations; a library built from these
// headers defines its own HOST_BUILDING_<LIB> before including them. Callers
// import plainly, through the import library's thunks, so that a test can
// link a fake of the same functions in place of the DLLs.
#if defined(_WIN32)
#define HOST_EXPORT __declspec(dllexport)
#define HOST_IMPORT
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#define HOST_IMPORT
#endif

// A caller that hands an imported function's address to another library
// must hand over the exporter's own address: without dllimport, `&function`
// on Windows is the caller's import thunk, which works as a call but differs
// from the address the exporter (or GetProcAddress) knows. Such functions
// are declared with this instead of HOST_IMPORT.
#if defined(_WIN32)
#define HOST_IMPORT_BY_ADDRESS __declspec(dllimport)
#else
#define HOST_IMPORT_BY_ADDRESS
#endif

#if defined(__GNUC__)
#define HOST_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define HOST_PRINTF(fmt_index, first_arg)
#endif

#endif
