// The results file: a header line of sample and group names, then one row of
// richness counts per pass. Every field is followed by one space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends each value in decimal followed by one space.
void append_results_fields(std::string& line, const int32_t* values, size_t count);

std::string results_header_line(int32_t n_samples, int32_t n_groups);
std::string results_row_line(const std::vector<int32_t>& sample_richness, const std::vector<int32_t>& group_richness);

// Creates or empties the file and writes the header. A failure is reported
// on standard error and the run goes on.
void write_results_header(const std::string& results_file_name, int32_t n_samples, int32_t n_groups);

// Appends one row and closes the file again, so that the rows of finished
// passes are on disk whatever happens later. A file that cannot be opened
// or written ends the process with status 1.
void append_results_row(const std::string& results_file_name, const std::vector<int32_t>& sample_richness,
                        const std::vector<int32_t>& group_richness);
