// tbctl version (also --version): the project's one version, as tbctl was
// built with it and as the release's version resources carry it.
#ifndef TBCTL_VERSION_COMMAND_H
#define TBCTL_VERSION_COMMAND_H

#include "command_output.h"

const char* tbctl_version();

// "tbctl <version>", or the version as JSON.
command_output report_version(bool json);

#endif
