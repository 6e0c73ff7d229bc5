#include <windows.h>

#include <fstream>
#include <iterator>

#include "child_process.h"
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

// The start of the paths of a child's stream files: new for each child.
std::string stream_base() {
    static int children = 0;
    return (temporary_folder() / ("child_stream-" + std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount64()) + "-" + std::to_string(++children)))
        .string();
}

std::string read_and_remove(const std::string& path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    DeleteFileA(path.c_str());
    return text;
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
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = CreateFileA(setup.input.empty() ? "NUL" : setup.input.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = stream_file(out_path);
    startup.hStdError = stream_file(err_path);
    int status = -1;
    std::string command = command_line_of(program, args);
    PROCESS_INFORMATION process{};
    if (startup.hStdInput != INVALID_HANDLE_VALUE && startup.hStdOutput != INVALID_HANDLE_VALUE &&
        startup.hStdError != INVALID_HANDLE_VALUE &&
        CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       setup.folder.empty() ? nullptr : setup.folder.c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    *out = read_and_remove(out_path);
    *err = read_and_remove(err_path);
    return status;
}

int run_child_reading_lines(const std::string& program, const std::vector<std::string>& args, size_t lines,
                            std::string* out, std::string* err) {
    out->clear();
    err->clear();
    const std::string err_path = stream_base() + ".err";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (!CreatePipe(&output_read, &output_write, &inherited, 0)) return -1;
    // The end read here is this process's alone: closing it leaves no reader.
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                    0, nullptr);
    startup.hStdOutput = output_write;
    startup.hStdError = stream_file(err_path);
    std::string command = command_line_of(program, args);
    PROCESS_INFORMATION process{};
    const bool started = startup.hStdInput != INVALID_HANDLE_VALUE && startup.hStdError != INVALID_HANDLE_VALUE &&
                         CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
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
    int status = -1;
    if (started) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    *err = read_and_remove(err_path);
    return status;
}

bool background_start(const std::string& program, const std::vector<std::string>& args, background_child* child) {
    *child = background_child{};
    const std::string base = stream_base();
    child->out_path = base + ".out";
    child->err_path = base + ".err";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE input_read = nullptr;
    HANDLE input_write = nullptr;
    if (!CreatePipe(&input_read, &input_write, &inherited, 0)) return false;
    // The end kept here must be the input's only writer: no child inherits it.
    SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input_read;
    startup.hStdOutput = stream_file(child->out_path);
    startup.hStdError = stream_file(child->err_path);
    std::string command = command_line_of(program, args);
    PROCESS_INFORMATION process{};
    const bool started = startup.hStdOutput != INVALID_HANDLE_VALUE && startup.hStdError != INVALID_HANDLE_VALUE &&
                         CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    // What the child inherited is its own now; no later child may get it.
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (!started) {
        CloseHandle(input_write);
        DeleteFileA(child->out_path.c_str());
        DeleteFileA(child->err_path.c_str());
        *child = background_child{};
        return false;
    }
    CloseHandle(process.hThread);
    child->system_handle = reinterpret_cast<intptr_t>(process.hProcess);
    child->input = reinterpret_cast<intptr_t>(input_write);
    child->started = true;
    return true;
}

int background_finish(background_child* child, std::string* out, std::string* err) {
    out->clear();
    err->clear();
    if (!child->started) return -1;
    CloseHandle(reinterpret_cast<HANDLE>(child->input));
    const HANDLE process = reinterpret_cast<HANDLE>(child->system_handle);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    const int status = GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
    CloseHandle(process);
    *out = read_and_remove(child->out_path);
    *err = read_and_remove(child->err_path);
    *child = background_child{};
    return status;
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
