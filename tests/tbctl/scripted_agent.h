// An agent of the test's own, in the test's process, for tbctl to talk to
// as to any other: the stand-in registry serves "tk_hdl" at the endpoint of
// a scratch agent root, and each run-status print answers as the test
// scripts it; the test writes the liveness registry itself.
#ifndef TESTS_TBCTL_SCRIPTED_AGENT_H
#define TESTS_TBCTL_SCRIPTED_AGENT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the `index`-th print (from 0) prints, one text per bucket under the
// plug-in's tag; nothing for a print that never answers, which holds its
// connection until the process ends.
using scripted_print = std::function<std::optional<std::vector<std::string>>(int index)>;

// An active bucket's text as the plug-in prints it.
std::string scripted_bucket(int type, int capacity, int tokens, int refill);

// Makes a scratch agent root, points ZEM_AGENT_ROOT at its bin/ and serves
// the prints there; the root's bin/, or empty when it could not.
std::filesystem::path scripted_agent_start(scripted_print print);

// How many prints have begun.
int scripted_agent_prints();

// Writes the liveness registry: the module registered by `pid`, beating now.
bool scripted_agent_register(int64_t pid);

#endif
