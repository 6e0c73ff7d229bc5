// tbctl check-config: what the plug-in will make of a settings file when it
// starts, told by its own settings stage (settings_check.h). What it
// prints: the file's judgement key by key,
// the settings the buckets will take and why, then the warnings grouped
// under that verdict, as text for people or one JSON line (--json); exit 0
// when the file's settings will be used, 1 when the built-in ones will or,
// when `strict`, when there is a warning.
#ifndef TBCTL_CHECK_CONFIG_COMMAND_H
#define TBCTL_CHECK_CONFIG_COMMAND_H

#include "command_output.h"
#include "settings_check.h"

command_output report_settings(const settings_judgement& judgement, bool json, bool strict = false);

#endif
