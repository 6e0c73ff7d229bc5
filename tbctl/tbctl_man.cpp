// Writes tbctl's man page to the file named, from the command line that
// tbctl itself parses by (command_line.h, help_command.h).
#include <cstdio>
#include <string>

#include "command_line.h"
#include "help_command.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tbctl_man FILE\n");
        return 2;
    }
    command_line line;
    command_line_define(&line);
    const std::string page = man_page(line.app);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(page.data(), 1, page.size(), out) != page.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "tbctl_man: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
