#include <windows.h>

#include <atomic>
#include <initializer_list>

#include "child_process.h"
#include "child_stream.h"
#include "scratch_root.h"

namespace {

// Far more than a command shell needs to start and end on a loaded machine.
constexpr DWORD CHILD_END_BOUND_MS = 60000;

// One argument as the C runtime's command-line parser reads it back.
std::string quoted(const std::string& word) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string command_line_of(const std::string& program, const std::vector<std::string>& args) {
    std::string command = quoted(program);
    for (const std::string& arg : args) {
        command += ' ';
        command += quoted(arg);
    }
    return command;
}

// A new file for a child's stream, that the child inherits.
HANDLE stream_file(const std::string& path) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

// The start of the paths of a child's two streams, one no other child of
// this or another process has.
std::string stream_base() {
    static std::atomic<unsigned> made{0};
    return (temporary_folder() / ("child_stream-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount64()) + "-" + std::to_string(made++)))
        .string();
}

// Starts `program` with these handles, which it inherits, as its standard
// streams; false when it could not be started.
bool start_with_streams(const std::string& program, const std::vector<std::string>& args, HANDLE in, HANDLE out,
                        HANDLE err, PROCESS_INFORMATION* process, const std::string& folder = {}) {
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::string command = command_line_of(program, args);
    *process = PROCESS_INFORMATION{};
    return CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, process);
}

void close_valid(std::initializer_list<HANDLE> handles) {
    for (HANDLE handle : handles) {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
}

// Waits for a started child's end and lets go of it: its exit status, or -1.
int wait_for_exit(PROCESS_INFORMATION* process) {
    WaitForSingleObject(process->hProcess, INFINITE);
    DWORD code = 0;
    const int status = GetExitCodeProcess(process->hProcess, &code) ? static_cast<int>(code) : -1;
    close_valid({process->hThread, process->hProcess});
    return status;
}

HANDLE inherited_input(const std::string& path) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

int64_t ended_child_id() {
    char command[] = "cmd.exe /c exit 0";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &child)) {
        return -1;
    }
    CloseHandle(child.hThread);
    if (WaitForSingleObject(child.hProcess, CHILD_END_BOUND_MS) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        CloseHandle(child.hProcess);
        return -1;
    }
    // The handle stays open: while one is, the system gives the id to no
    // other process, and asking about it tells of this ended one.
    return static_cast<int64_t>(child.dwProcessId);
}

int run_child_output(const std::string& program, const std::vector<std::string>& args, std::string* out,
                     std::string* err, const child_setup& setup) {
    const std::string base = stream_base();
    const std::string out_path = base + ".out";
    const std::string err_path = base + ".err";
    const HANDLE in = inherited_input(setup.input.empty() ? "NUL" : setup.input);
    const HANDLE out_file = stream_file(out_path);
    const HANDLE err_file = stream_file(err_path);
    int status = -1;
    PROCESS_INFORMATION process{};
    if (start_with_streams(program, args, in, out_file, err_file, &process, setup.folder))
        status = wait_for_exit(&process);
    close_valid({in, out_file, err_file});
    *out = read_child_stream(out_path);
    *err = read_child_stream(err_path);
    return status;
}

int run_child_reading_lines(const std::string& program, const std::vector<std::string>& args, size_t lines,
                            std::string* out, std::string* err) {
    out->clear();
    err->clear();
    const std::string err_path = stream_base() + ".err";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output_read = INVALID_HANDLE_VALUE;
    HANDLE output_write = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&output_read, &output_write, &inherited, 0)) return -1;
    // The end read here is this process's alone: closing it leaves no reader.
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE in = inherited_input("NUL");
    const HANDLE err_file = stream_file(err_path);
    PROCESS_INFORMATION process{};
    const bool started = start_with_streams(program, args, in, output_write, err_file, &process);
    close_valid({in, output_write, err_file});
    size_t seen = 0;
    while (started && seen < lines) {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        for (DWORD i = 0; i < got && seen < lines; ++i) {
            *out += buffer[i];
            if (buffer[i] == '\n') ++seen;
        }
    }
    CloseHandle(output_read);
    const int status = started ? wait_for_exit(&process) : -1;
    *err = read_child_stream(err_path);
    return status;
}

running_child::running_child(const std::string& program, const std::vector<std::string>& args) {
    const std::string base = stream_base();
    out_path_ = base + ".out";
    err_path_ = base + ".err";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = INVALID_HANDLE_VALUE;
    HANDLE write_end = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) read_end = write_end = INVALID_HANDLE_VALUE;
    // Only the child's end is inherited, so that the pipe ends once this
    // process lets go of its end, whatever it starts meanwhile.
    if (write_end != INVALID_HANDLE_VALUE) SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
    const HANDLE out_file = stream_file(out_path_);
    const HANDLE err_file = stream_file(err_path_);
    PROCESS_INFORMATION process{};
    if (start_with_streams(program, args, read_end, out_file, err_file, &process)) {
        CloseHandle(process.hThread);
        id_ = static_cast<int64_t>(process.dwProcessId);
        process_ = reinterpret_cast<intptr_t>(process.hProcess);
        input_ = reinterpret_cast<intptr_t>(write_end);
    } else {
        close_valid({write_end});
    }
    close_valid({read_end, out_file, err_file});
}

void running_child::close_input() {
    if (input_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(input_));
    input_ = -1;
}

int running_child::wait(std::chrono::milliseconds bound) {
    if (started() && !ended_) {
        const HANDLE process = reinterpret_cast<HANDLE>(process_);
        DWORD code = 0;
        if (WaitForSingleObject(process, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
            end_by_force();
        } else {
            ended_ = true;
            if (GetExitCodeProcess(process, &code)) status_ = static_cast<int>(code);
            CloseHandle(process);
        }
    }
    collect_output();
    return status_;
}

void running_child::end_by_force() {
    const HANDLE process = reinterpret_cast<HANDLE>(process_);
    TerminateProcess(process, 1);
    WaitForSingleObject(process, CHILD_END_BOUND_MS);
    CloseHandle(process);
    ended_ = true;
    status_ = -1;
}

int run_child_holding(const std::string& program, const std::vector<std::string>& args, held_child* held) {
    *held = held_child{};
    std::string command = command_line_of(program, args);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // A child's output belongs where this process's goes (a test that reads
    // it); the system passes on only the standard handles it is told to.
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* const streams[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    const DWORD names[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        *streams[i] = GetStdHandle(names[i]);
        if (*streams[i] && *streams[i] != INVALID_HANDLE_VALUE)
            SetHandleInformation(*streams[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    const BOOL known = GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    // While a handle to it is open, the system gives its id to no other.
    held->id = static_cast<int64_t>(process.dwProcessId);
    held->system_handle = reinterpret_cast<intptr_t>(process.hProcess);
    return known ? static_cast<int>(status) : -1;
}

void release_child(held_child* held) {
    if (held->id < 0) return;
    CloseHandle(reinterpret_cast<HANDLE>(held->system_handle));
    *held = held_child{};
}

int run_child(const std::string& program, const std::vector<std::string>& args) {
    held_child held;
    const int status = run_child_holding(program, args, &held);
    release_child(&held);
    return status;
}
