// Writes tbctl's man page to the file named, from the command line that
// tbctl itself parses by.
#include <cstdio>

#include "tbctl_main.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tbctl_man FILE\n");
        return 2;
    }
    return tbctl_man_page_write(argv[1]);
}
