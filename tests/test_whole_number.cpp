// The exact whole-number reader shared by the command line and the table
// reader: every notation to its value or its kind of refusal, and texts whose
// exponents or digits no loop over them could finish.
#include <gtest/gtest.h>

#include "whole_number.h"

using namespace nullrich;

namespace {

// One row of the table below: a text and the full result the reader must give for it. The rows
// fill it by position, so the order of the fields matters.
struct NumberCase {
    std::string text;
    WholeNumber::Kind kind;
    int64_t value;  // when whole
    // Set for a minus sign on a nonzero number, even when no value is given: "-2.5" and "-1e30"
    // expect true, while "-0", "-" and "--1" expect false.
    bool negative;
};

// GoogleTest finds this by argument lookup when it prints a parameter. The cut at 40 characters
// keeps the million-digit texts out of the test output.
void PrintTo(const NumberCase& c, std::ostream* os) {
    *os << '"' << c.text.substr(0, 40) << '"';
}

class WholeNumbers : public testing::TestWithParam<NumberCase> {};

// Runs once per row. EXPECT lets a failing row report kind, sign and value together.
TEST_P(WholeNumbers, ValueOrKind) {
    const NumberCase& c = GetParam();
    const WholeNumber number = read_whole_number(c.text);
    EXPECT_EQ(number.kind, c.kind);
    EXPECT_EQ(number.negative, c.negative);
    // A result that is not whole must carry 0, not a partly read number.
    EXPECT_EQ(number.value, c.kind == WholeNumber::whole ? c.value : 0);
}

// Its length is matched by exponents below: "5" and these zeros with e-1000000 is 5 again, and in
// "0.", these zeros and "7" the 7 sits at decimal place 1000001, so e1000001 gives 7.
const std::string MANY_ZEROS(1'000'000, '0');

// The limit is eighteen digits, not the range of int64: 999999999999999999 is whole, but 1e18 is
// too_large although int64_t could hold it. Digits and exponent are judged together: 1200e-2 is
// 12, while 1002003e-3 is 1002.003, a fraction. Zero stays whole under any well-formed exponent.
INSTANTIATE_TEST_SUITE_P(
    Notations, WholeNumbers,
    testing::Values(
        NumberCase{"12", WholeNumber::whole, 12, false}, NumberCase{"+12", WholeNumber::whole, 12, false},
        NumberCase{"-12", WholeNumber::whole, -12, true}, NumberCase{"-0", WholeNumber::whole, 0, false},
        NumberCase{"0012.000", WholeNumber::whole, 12, false}, NumberCase{"12.", WholeNumber::whole, 12, false},
        NumberCase{"1e6", WholeNumber::whole, 1000000, false}, NumberCase{"2.5E3", WholeNumber::whole, 2500, false},
        NumberCase{"1200e-2", WholeNumber::whole, 12, false}, NumberCase{"0.0012e+4", WholeNumber::whole, 12, false},
        NumberCase{"1002003e-3", WholeNumber::fraction, 0, false}, NumberCase{"1.5", WholeNumber::fraction, 0, false},
        NumberCase{"-2.5", WholeNumber::fraction, 0, true}, NumberCase{".5", WholeNumber::fraction, 0, false},
        NumberCase{"999999999999999999", WholeNumber::whole, 999999999999999999, false},
        NumberCase{"-999999999999999999", WholeNumber::whole, -999999999999999999, true},
        NumberCase{"1000000000000000000", WholeNumber::too_large, 0, false},
        NumberCase{"1e18", WholeNumber::too_large, 0, false}, NumberCase{"-1e30", WholeNumber::too_large, 0, true},
        // Exponents far past any loop, and far past int64.
        NumberCase{"0e-2147483648", WholeNumber::whole, 0, false},
        NumberCase{"0e99999999999999999999999999", WholeNumber::whole, 0, false},
        NumberCase{"1e99999999999999999999999999", WholeNumber::too_large, 0, false},
        NumberCase{"1e-99999999999999999999999999", WholeNumber::fraction, 0, false},
        NumberCase{"5" + MANY_ZEROS + "e-1000000", WholeNumber::whole, 5, false},
        NumberCase{"0." + MANY_ZEROS + "7e1000001", WholeNumber::whole, 7, false},
        NumberCase{MANY_ZEROS + "e-99999999999", WholeNumber::whole, 0, false},
        // Not numbers.
        NumberCase{"", WholeNumber::not_a_number, 0, false}, NumberCase{"-", WholeNumber::not_a_number, 0, false},
        NumberCase{".", WholeNumber::not_a_number, 0, false}, NumberCase{"e5", WholeNumber::not_a_number, 0, false},
        NumberCase{"1e", WholeNumber::not_a_number, 0, false}, NumberCase{"1e+", WholeNumber::not_a_number, 0, false},
        NumberCase{"1.2.3", WholeNumber::not_a_number, 0, false}, NumberCase{" 1", WholeNumber::not_a_number, 0, false},
        NumberCase{"1 ", WholeNumber::not_a_number, 0, false}, NumberCase{"0x10", WholeNumber::not_a_number, 0, false},
        NumberCase{"1e5.0", WholeNumber::not_a_number, 0, false},
        NumberCase{"--1", WholeNumber::not_a_number, 0, false},
        NumberCase{"inf", WholeNumber::not_a_number, 0, false}));

}  // namespace
