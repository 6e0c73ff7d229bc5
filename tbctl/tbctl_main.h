// What tbctl's two programs run: tbctl itself, and the build's tool that
// writes its man page. Both are command_line.cpp's, so that the programs'
// own units compile none of CLI11, which takes seconds a unit.
#ifndef TBCTL_TBCTL_MAIN_H
#define TBCTL_TBCTL_MAIN_H

// tbctl with these arguments: its exit status (command_output.h).
int tbctl_main(int argc, char** argv);

// Writes the man page to `path`: 0, or 1 when it could not (said on stderr).
int tbctl_man_page_write(const char* path);

#endif
