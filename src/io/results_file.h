// The results file: a header line of sample and group names, then one row of
// richness counts per pass. Every field is followed by one space.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "community_data.h"
#include "nullrich/files.h"

namespace nullrich {

// The message of a results file that cannot be opened, created or appended to.
extern const char* const RESULTS_CANNOT_OPEN;
// The message of a row or header that could not be written in full.
extern const char* const RESULTS_CANNOT_WRITE;

// append_results_fields and results_header_line are public (nullrich/files.h).
std::string results_row_line(const std::vector<int32_t>& sample_richness, const std::vector<int32_t>& group_richness);

// Creates or empties the file and writes the header line. Returns "" or one
// of the two messages above.
std::string write_results_header(const std::string& results_file_name, const CommunityData& data);

// Appends one row and closes the file again, so that the rows of finished
// passes are on disk whatever happens later. Returns "" or a message above.
std::string append_results_row(const std::string& results_file_name, const std::vector<int32_t>& sample_richness,
                               const std::vector<int32_t>& group_richness);

}  // namespace nullrich
