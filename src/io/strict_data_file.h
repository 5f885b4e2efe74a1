// The strict reader of the data file format, as nullrich-batch and the
// library's input reader take it: the interactive program's format, no
// capacity limits, and every malformed input refused with the file, the
// line and the offending token.
#pragma once

#include <string>
#include <vector>

#include "community_data.h"
#include "nullrich/files.h"

namespace nullrich {

// Fills and finishes `data` and returns "", or returns the refusal, e.g.
// `data.txt:7: abundance of species "beta" is not a number: "x"`. Doubts that
// do not refuse the file (a species listed twice, samples left out of the
// groups) go to `warnings`, each naming its line.
std::string read_batch_data(const std::string& data_file_name, CommunityData& data,
                            std::vector<std::string>* warnings = nullptr);

// The same for text already in memory; `display_name` prefixes messages.
std::string parse_batch_data(const std::string& text, const std::string& display_name, CommunityData& data,
                             std::vector<std::string>* warnings = nullptr);

// read_text_file and read_all are public (nullrich/files.h).

}  // namespace nullrich
