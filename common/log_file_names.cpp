/*
 * Place 0 gives the path unchanged; place 2 appends ".2".
 */
#include "log_file_names.h"

std::string log_file_at(const std::string& path, int place) {
    return place == 0 ? path : path + "." + std::to_string(place);
}
