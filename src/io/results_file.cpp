// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "results_file.h"
// clang-format on

#include <charconv>
#include <cstdio>

namespace nullrich {

const char* const RESULTS_CANNOT_OPEN = "couldn't open output file\n";
const char* const RESULTS_CANNOT_WRITE = "couldn't write output file\n";

namespace {

// Opens, writes and closes; returns what failed, or "".
std::string write_whole_file(const std::string& file_name, const char* mode, const std::string& text) {
    // Mode "w" empties an existing file and "a" keeps it; both create a missing one.
    std::FILE* file = std::fopen(file_name.c_str(), mode);
    if (file == nullptr) return RESULTS_CANNOT_OPEN;
    // Buffered text may reach the disk only at fclose, so a full disk can show there first and
    // both results count. The file is closed even after a short write.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    return written && closed ? "" : RESULTS_CANNOT_WRITE;
}

}  // namespace

void append_results_fields(std::string& line, const int32_t* values, size_t count) {
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room and
    // the space still fits.
    char buffer[16];
    for (size_t i = 0; i < count; ++i) {
        char* end = std::to_chars(buffer, buffer + sizeof buffer, values[i]).ptr;
        *end++ = ' ';
        line.append(buffer, end);
    }
}

std::string results_header_line(const CommunityData& data) {
    std::string line;
    for (const std::string& name : column_names(data)) line += results_header_name(name) + " ";
    return line + "\n";
}

// Samples come before groups: richness {3, 5} and {7} give "3 5 7 " and a line end.
std::string results_row_line(const std::vector<int32_t>& sample_richness, const std::vector<int32_t>& group_richness) {
    std::string line;
    append_results_fields(line, sample_richness.data(), sample_richness.size());
    append_results_fields(line, group_richness.data(), group_richness.size());
    return line + "\n";
}

// Must come before the first append_results_row, since it discards rows already in the file.
std::string write_results_header(const std::string& results_file_name, const CommunityData& data) {
    return write_whole_file(results_file_name, "w", results_header_line(data));
}

std::string append_results_row(const std::string& results_file_name, const std::vector<int32_t>& sample_richness,
                               const std::vector<int32_t>& group_richness) {
    return write_whole_file(results_file_name, "a", results_row_line(sample_richness, group_richness));
}

}  // namespace nullrich
