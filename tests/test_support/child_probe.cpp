// A program for the tests of running_child:
//   child_probe lines <out text> <err text> <status>
//       writes each text with a line end of this system ("\r\n" on Windows,
//       where text mode adds the "\r"), then ends with <status>.
//   child_probe read-input
//       reads its standard input to its end, then writes how many bytes
//       came, and ends with 0.
//   child_probe hang
//       never ends by itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "lines") == 0) {
        std::printf("%s\n", argv[2]);
        std::fprintf(stderr, "%s\n", argv[3]);
        return std::atoi(argv[4]);
    }
    if (argc == 2 && std::strcmp(argv[1], "read-input") == 0) {
        long count = 0;
        while (std::getchar() != EOF) ++count;
        std::printf("%ld bytes\n", count);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "hang") == 0) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 64;
}
