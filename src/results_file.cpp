/*
 * Builds the header and row lines as strings and writes each with one open, write and close, so no
 * stream stays open between passes. The header is written in mode "w", which empties an earlier
 * file, and rows in mode "a", so the header has to come before the first row. Both writers share
 * one helper that reports a failure; only the row writer acts on the result.
 */
#include "results_file.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "console.h"

namespace {

const char* const MSG_CANNOT_OPEN = "couldn't open output file\n";
const char* const MSG_CANNOT_WRITE = "couldn't write output file\n";

// Opens, writes and closes; reports on standard error what failed.
bool write_whole_file(const std::string& file_name, const char* mode, const std::string& text) {
    std::FILE* file = std::fopen(file_name.c_str(), mode);
    if (file == nullptr) {
        write_error(MSG_CANNOT_OPEN);
        return false;
    }
    // fwrite may only fill the stream's buffer, so a full disk can first show when fclose flushes
    // it; hence both results count.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) write_error(MSG_CANNOT_WRITE);
    return written && closed;
}

}  // namespace

void append_results_fields(std::string& line, const int32_t* values, size_t count) {
    // The longest value, -2147483648, takes 11 characters and the space one more, so 16 bytes are
    // enough.
    char buffer[16];
    for (size_t i = 0; i < count; ++i) {
        char* end = std::to_chars(buffer, buffer + sizeof buffer, values[i]).ptr;
        *end++ = ' ';
        line.append(buffer, end);
    }
}

std::string results_header_line(int32_t n_samples, int32_t n_groups) {
    std::string line;
    for (int32_t i = 1; i <= n_samples; ++i) line += "SAMPLE_" + std::to_string(i) + " ";
    for (int32_t g = 1; g <= n_groups; ++g) line += "GROUP_" + std::to_string(g) + " ";
    return line + "\n";
}

std::string results_row_line(const std::vector<int32_t>& sample_richness, const std::vector<int32_t>& group_richness) {
    std::string line;
    append_results_fields(line, sample_richness.data(), sample_richness.size());
    append_results_fields(line, group_richness.data(), group_richness.size());
    return line + "\n";
}

void write_results_header(const std::string& results_file_name, int32_t n_samples, int32_t n_groups) {
    write_whole_file(results_file_name, "w", results_header_line(n_samples, n_groups));
}

void append_results_row(const std::string& results_file_name, const std::vector<int32_t>& sample_richness,
                        const std::vector<int32_t>& group_richness) {
    if (!write_whole_file(results_file_name, "a", results_row_line(sample_richness, group_richness))) std::exit(1);
}
