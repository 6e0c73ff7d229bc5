// What tbctl shows in the terms of the system it runs on: the agent's paths
// as the system writes them, and what to start when no agent answers.
#ifndef TBCTL_SYSTEM_DISPLAY_H
#define TBCTL_SYSTEM_DISPLAY_H

#include <string>

// `path` with the system's own separator; as JSON takes it. On Windows a
// root given with "/" and a template's "\.." make a path of mixed
// separators, which Windows shows with "\" alone; the text and the JSON
// forms show the same path.
std::string shown_path(const std::string& path);

// shown_path with whatever a terminal would act on escaped (printable_text),
// the separators left as they are: on Windows "\" is one, not a backslash
// to escape.
std::string printable_path(const std::string& path);

// A question and its advice, for the end of a line that says no agent was
// found, for a tbctl in `folder`, in the terms of what the user has: an
// installed tbctl has the agent alone; tbctl as the project builds it has
// the dev host beside it, and only then is the dev host named.
const char* agent_start_hint_in(const std::string& folder);

// The same for this tbctl's own folder.
const char* agent_start_hint();

#endif
