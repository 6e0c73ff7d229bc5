// The agent root of the running GoogleTest case: what a test that starts the
// plug-in, a stand-in or a program on an agent root of its own sets up first.
#ifndef TEST_SUPPORT_CASE_ROOT_H
#define TEST_SUPPORT_CASE_ROOT_H

#include <filesystem>
#include <initializer_list>

// A fresh agent root for the running case (make_scratch_root), named after
// it, in the system's folder for temporary files, with bin/ and the
// `folders` beside it; ZEM_AGENT_ROOT points at its bin/. A case that asks
// again gets another one. A death test's child, which runs the case again
// from its start in a process of its own, gets the one its parent made
// last, made afresh: what the child leaves there is what the parent then
// looks at. Removed when the process that made it ends. A root that could
// not be made fails the case.
std::filesystem::path use_fresh_agent_root(std::initializer_list<const char*> folders = {});

#endif
