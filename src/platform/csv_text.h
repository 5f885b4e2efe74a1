// Fields of the CSV files the library writes: text quoted as RFC 4180 asks,
// numbers that read back as the very double that was computed.
#pragma once

#include <string>

namespace nullrich {

// A field as RFC 4180 writes it: quoted, with quotes doubled, when it holds
// a comma, a quote or a line end.
std::string csv_field(const std::string& text);

// A number as the shortest decimal (17 significant digits at most) that
// reads back as the same double in strtod, std::from_chars, R's read.csv
// and pandas' read_csv with float_precision="round_trip", written the same
// whatever the host's locale: the point is always '.'. (pandas' default
// parser is not correctly rounded: it may read a 17-digit number one unit
// off in its last place, whatever the text.) NaN, the library's missing
// value, is an empty field, which R and pandas read as missing; infinities
// are Inf and -Inf, as R writes them.
std::string csv_number(double value);

}  // namespace nullrich
