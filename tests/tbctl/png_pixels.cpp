#include "png_pixels.h"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

uint32_t big_endian(const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

int paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool png_read(const std::string& path, png_pixels* image, std::string* problem) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 8 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        *problem = "not a PNG";
        return false;
    }
    std::string compressed;
    int channels = 0;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = big_endian(bytes, at);
        const std::string type = bytes.substr(at + 4, 4);
        if (at + 12 + length > bytes.size()) break;
        if (type == "IHDR") {
            image->width = static_cast<int>(big_endian(bytes, at + 8));
            image->height = static_cast<int>(big_endian(bytes, at + 12));
            const int depth = static_cast<uint8_t>(bytes[at + 16]);
            const int colour = static_cast<uint8_t>(bytes[at + 17]);
            const int interlace = static_cast<uint8_t>(bytes[at + 20]);
            channels = colour == 2 ? 3 : colour == 6 ? 4 : 0;
            if (depth != 8 || channels == 0 || interlace != 0) {
                *problem = "a PNG of a kind not read here";
                return false;
            }
        } else if (type == "IDAT") {
            compressed += bytes.substr(at + 8, length);
        }
        at += 12 + length;
    }
    const size_t stride = static_cast<size_t>(image->width) * static_cast<size_t>(channels);
    std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(image->height));
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (channels == 0 || uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                                    static_cast<uLong>(compressed.size())) != Z_OK ||
        raw_size != raw.size()) {
        *problem = "its image data does not inflate to its size";
        return false;
    }
    std::vector<uint8_t> previous(stride, 0), row(stride);
    image->rgb.clear();
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* line = raw.data() + static_cast<size_t>(y) * (stride + 1);
        const int filter = line[0];
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= static_cast<size_t>(channels) ? row[i - static_cast<size_t>(channels)] : 0;
            const int b = previous[i];
            const int c = i >= static_cast<size_t>(channels) ? previous[i - static_cast<size_t>(channels)] : 0;
            int value = line[1 + i];
            switch (filter) {
            case 1: value += a; break;
            case 2: value += b; break;
            case 3: value += (a + b) / 2; break;
            case 4: value += paeth(a, b, c); break;
            default: break;
            }
            row[i] = static_cast<uint8_t>(value);
        }
        for (int x = 0; x < image->width; ++x) {
            for (int k = 0; k < 3; ++k) image->rgb.push_back(row[static_cast<size_t>(x * channels + k)]);
        }
        previous = row;
    }
    return true;
}
