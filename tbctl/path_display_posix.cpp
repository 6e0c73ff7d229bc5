#include "path_display.h"

#include "text_printable.h"

std::string shown_path(const std::string& path) { return path; }

std::string printable_path(const std::string& path) { return printable_text(path); }
