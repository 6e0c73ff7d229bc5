// A PNG as a browser's screenshot writes it (8 bits a channel, RGB or RGBA,
// not interlaced), read into pixels, for tests that look at what a browser
// drew.
#ifndef TESTS_TBCTL_PNG_PIXELS_H
#define TESTS_TBCTL_PNG_PIXELS_H

#include <cstdint>
#include <string>
#include <vector>

struct png_pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows from the top
};

// False, with why in *problem, for a file that is not such a PNG.
bool png_read(const std::string& path, png_pixels* image, std::string* problem);

#endif
