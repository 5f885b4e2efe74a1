// The files a program reads and writes beside the readers of
// nullrich/community.h: an input read whole, or refused with the reason, and
// the text of the results file (a header line of column names, then one row
// of richness counts per pass; every field is followed by one space).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nullrich/community.h"

namespace nullrich {

// The whole file as bytes; "" or the reason it cannot be read, e.g.
// `data.txt: not enough memory to read it (1048576 of 800000000 bytes read)`.
std::string read_text_file(const std::string& file_name, std::string& text);

// The same for an open descriptor, read to its end (standard input is 0);
// `display_name` prefixes messages.
std::string read_all(int descriptor, const std::string& display_name, std::string& text);

// Appends each value in decimal followed by one space: a results row.
void append_results_fields(std::string& line, const int32_t* values, size_t count);

// The results file's header line: the column names (samples, then groups),
// with whitespace, quotes and '#' inside a name written as '_', so that R's
// read.table and pandas split the line on spaces into exactly one field per
// column.
std::string results_header_line(const CommunityData& data);

}  // namespace nullrich
