// The agent's paths as tbctl shows them: as the system shows paths. On
// Windows a root given with "/" and a template's "\.." make a path of
// mixed separators, which Windows shows with "\" alone; the text and the
// JSON forms show the same path.
#ifndef TBCTL_PATH_DISPLAY_H
#define TBCTL_PATH_DISPLAY_H

#include <string>

// `path` with the system's own separator; as JSON takes it.
std::string shown_path(const std::string& path);

// shown_path with whatever a terminal would act on escaped (printable_text),
// the separators left as they are: on Windows "\" is one, not a backslash
// to escape.
std::string printable_path(const std::string& path);

#endif
