// Scratch folders for the tests and the benchmarks, and scratch agent roots:
// a folder laid out as the agent's install, its bin/ standing for "@", so
// that what the plug-in and the stand-ins write lands there.
#ifndef TEST_SUPPORT_SCRATCH_ROOT_H
#define TEST_SUPPORT_SCRATCH_ROOT_H

#include <filesystem>
#include <initializer_list>
#include <string>

// The system's folder for temporary files (TMPDIR where it is set).
std::filesystem::path temporary_folder();

// A new, empty folder <parent>/<name>-<random>, which no other run (another
// build, another process) can have made; <parent> is made when missing.
// Empty when none could be made.
std::filesystem::path make_scratch_folder(const std::filesystem::path& parent, const std::string& name);

// An agent root at `root`, fresh: whatever was there is removed, then bin/
// and the `folders` beside it (e.g. "config") are made; the rest the agent
// makes itself. ZEM_AGENT_ROOT is pointed at its bin/. False when the
// folders could not be made.
bool make_agent_root_at(const std::filesystem::path& root, std::initializer_list<const char*> folders = {});

// A new scratch folder (make_scratch_folder) made an agent root
// (make_agent_root_at). Empty when it could not be made.
std::filesystem::path make_scratch_root(const std::filesystem::path& parent, const std::string& name,
                                        std::initializer_list<const char*> folders = {});

// The folder "@" stands for in the agent root `root`.
std::filesystem::path agent_bin(const std::filesystem::path& root);

// Makes `text` the settings file of the agent root `root`
// (config/cap_log_conf.ini), writable by its owner alone, as the agent takes
// it. False when it could not be written.
bool write_agent_settings(const std::filesystem::path& root, const std::string& text);
// The sample settings that the build puts beside the programs' folder, as
// the agent's install has them (config/cap_log_conf.ini); empty when the
// running program is not one of the build's.
std::string sample_agent_settings();

// Removes a scratch folder and all in it. What cannot go (on Windows, a
// file the plug-in still holds open) stays, without complaint.
void remove_scratch(const std::filesystem::path& folder);

#endif
