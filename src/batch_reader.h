// The strict reader of nullrich-batch: the same data file format, no
// capacity limits, and every malformed input refused with the file, the
// line and the offending token.
#pragma once

#include <string>

#include "community_data.h"

// Fills `data` (species_total included) and returns "", or returns the
// refusal, e.g. `data.txt:7: abundance of species "beta" is not a number: "x"`.
std::string read_batch_data(const std::string& data_file_name, CommunityData& data);

// The same for text already in memory; `display_name` prefixes messages.
std::string parse_batch_data(const std::string& text, const std::string& display_name, CommunityData& data);
