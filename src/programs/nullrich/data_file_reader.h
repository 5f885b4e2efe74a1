// The interactive program's reader of the data file: whitespace-separated
// tokens read with the stream semantics that the classic program had, the
// tables kept within the capacities, and each refusal given as the message
// that the console shows.
#pragma once

#include <iosfwd>
#include <string>

#include "community_data.h"

namespace nullrich {

// Outcome of reading a data file: accepted, or the refusal message.
struct ReadOutcome {
    bool accepted = false;
    std::string message;
};

// Reads and finishes `data`; on a refusal `data` holds what was read so far.
ReadOutcome read_community_data_from(const std::string& data_file_name, CommunityData& data);

// The same, from a stream already open.
ReadOutcome read_community_stream(std::istream& in, CommunityData& data);

}  // namespace nullrich
