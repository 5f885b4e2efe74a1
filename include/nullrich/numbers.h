// Whole numbers as people and programs write them ("12", "12.0", "1e6",
// "2.5e3"), read exactly, without going through floating point, in time
// proportional to the text: the table readers' counts, and the programs'
// numeric options, by one rule.
#pragma once

#include <cstdint>
#include <string_view>

namespace nullrich {

struct WholeNumber {
    enum Kind {
        whole,         // `value` holds it
        not_a_number,  // not a decimal number at all
        fraction,      // a number, but not a whole one
        too_large,     // whole, but 10^18 or more in magnitude
    };
    Kind kind = not_a_number;
    bool negative = false;  // written with a minus sign and not zero
    int64_t value = 0;
};

// An optional sign, digits with at most one decimal point, and an optional
// exponent (e or E, an optional sign, digits); nothing else, no spaces.
WholeNumber read_whole_number(std::string_view text);

}  // namespace nullrich
