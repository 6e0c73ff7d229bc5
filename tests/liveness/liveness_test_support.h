// What the liveness tests need from the operating system and from each
// other: child processes, the environment, a fresh agent root per case
// (case_root.h), and the registry read back.
#ifndef TESTS_LIVENESS_SUPPORT_H
#define TESTS_LIVENESS_SUPPORT_H

#include <filesystem>
#include <string>
#include <vector>

#include "agent_liveness_file.h"
#include "case_root.h"
#include "child_process.h"
#include "process_environment.h"

// The errno a load of the keepalive resource gives while another process
// holds it.
int keepalive_held_elsewhere_errno();

// The test helper program beside this one.
std::string probe_path();

// The registry file and the keepalive file under an agent root.
std::filesystem::path registry_path(const std::filesystem::path& scratch);
std::filesystem::path keepalive_path(const std::filesystem::path& scratch);

// The registry's records; a failed read is a test failure, reported with
// the reader's message.
std::vector<liveness_record> read_registry(const std::filesystem::path& scratch);
// The record of `name`, or null.
const liveness_record* find_module(const std::vector<liveness_record>& records,
                                   const std::string& name);

#endif
