// The interactive reader and the totals check: file text in, record or
// refusal message out.
#include <gtest/gtest.h>

#include <string>

#include "community_data.h"
#include "data_file_reader.h"
#include "process_runner.h"

using namespace nullrich;

namespace {

// Sizes 12 + 8 + 10 + 10 and abundances 15 + 20 + 5 both come to 40, so the two totals agree. The
// cases one_line and crlf hold the same tokens with other white space and expect the same record,
// which pins that line breaks carry no meaning for this reader.
const std::string FOUR_SAMPLES = "samples 4\n12 8 10 10\ngroups 2\n2 2\nspecies\nalpha 15\nbeta 20\ngamma 5\n";
const std::string FOUR_SAMPLES_RECORD = "samples=12,8,10,10 total=40 groups=2,2 species=alpha:15,beta:20,gamma:5";

// The messages are compared byte for byte, so their spelling, double spaces and line ends are part
// of what is tested. Tidying a constant makes its cases fail.
const std::string MSG1 = "ERROR: Data input file could not be openned.  Program terminated.  Hit enter.\n";
const std::string MSG2 = "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n";
// Expected for a group count that is not a number, for 3 groups over 2 samples, and for 25 groups
// over 30 samples, where a separate cap must apply because 25 is below 30. With 2 groups over 2
// samples the file is accepted.
const std::string MSG4 =
    "ERROR in number of groups read from file.\nMust be a number less than the number of samples.\n"
    "Program terminated.  Hit enter.\n";
const std::string MSG6 = "No 'species' label in input file.  Program terminated.  Hit enter. \n";

// Samples are numbered from 1: in "samples 3 1 2 species" the word species stands where the third
// size should be, so msg3(3) is expected.
std::string msg3(int sample) {
    return "ERROR in reading data for sample abundance " + std::to_string(sample) +
           ". Program terminated.  Hit enter.\n";
}
// Groups are numbered from 1 too: the sizes "1 x" fail at group 2. The line break and spacing
// differ from msg3, so the two builders cannot be merged without changing the expected bytes.
std::string msg5(int group) {
    return "ERROR in reading number of samples in group " + std::to_string(group) +
           ".\nProgram terminated. Hit enter.\n";
}

// Joins the first count values, so count must not exceed values.size(), as operator[] does no
// check. A count of 0 gives an empty string, which is why a record without groups reads "groups=
// species=".
template <typename T>
std::string joined(const std::vector<T>& values, int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(values[i]);
    }
    return text;
}

// Flattens the record so that one string comparison covers sizes, groups and species. The total is
// the stored sample_total, not a sum made here. Samples outside the groups do not show: 3 samples
// with one group of 2 print "groups=2".
std::string describe(const CommunityData& data) {
    std::string text = "samples=" + joined(data.sample_sizes, data.n_samples()) +
                       " total=" + std::to_string(data.sample_total) +
                       " groups=" + joined(samples_per_group(data), data.n_groups()) + " species=";
    // Names and abundances are parallel vectors: index s must mean the same species in both.
    for (int32_t s = 0; s < data.n_species(); ++s) {
        if (s > 0) text += ',';
        text += data.species_names[s];
        text += ':';
        text += std::to_string(data.species_abundances[s]);
    }
    return text;
}

// Passes the text through a real file, since the reader takes a path. An accepted file comes back
// as describe() text, which starts with "samples=", and a refusal starts with "REFUSED ", so
// neither can pass for the other.
std::string read_text(const std::string& file_text) {
    TempFolder folder;
    write_file(folder / "data.txt", file_text);
    CommunityData data;
    const ReadOutcome outcome = read_community_data_from(folder / "data.txt", data);
    if (outcome.accepted) {
        // The sum is 64-bit so that abundances near 2147483647 cannot wrap it. describe() does not
        // print species_total, so this is where that field is checked against the abundances.
        int64_t abundances = 0;
        for (int32_t a : data.species_abundances) abundances += a;
        EXPECT_EQ(data.species_total, abundances);
    }
    return outcome.accepted ? describe(data) : "REFUSED " + outcome.message;
}

std::string repeated(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

struct ReaderCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    std::string file_text;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReaderCase. Without it a failure would dump the struct's bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) {
    *os << c.name;
}

class ReaderTable : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ReadsOrRefuses) {
    EXPECT_EQ(read_text(GetParam().file_text), GetParam().expected);
}

// The name is 36 characters long and uses underscores, because white space would end it.
const std::string LONG_NAME = "Quercus_robur_subsp_pedunculiflora_x";

// Records end at the first name that has no number after it: "a 2 b x c 3" gives a:2, and c is not
// reached. That file is accepted although its samples total 5, so comparing the totals is not the
// reader's job. A number ends where its digits end: "15beta 3" gives 15 and then the name beta.
// Limits are tested on both sides where it matters: 200 samples pass and 201 are refused.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderTable,
    testing::Values(
        ReaderCase{"four_samples", FOUR_SAMPLES, FOUR_SAMPLES_RECORD},
        ReaderCase{"one_line", "samples 4 12 8 10 10 groups 2 2 2 species alpha 15 beta 20 gamma 5",
                   FOUR_SAMPLES_RECORD},
        ReaderCase{"crlf",
                   "samples 4\r\n12 8 10 10\r\ngroups 2\r\n2 2\r\nspecies\r\nalpha 15\r\nbeta 20\r\ngamma 5\r\n",
                   FOUR_SAMPLES_RECORD},
        ReaderCase{"no_groups", "samples 4\n12 8 10 10\nspecies\nalpha 15\nbeta 20\ngamma 5",
                   "samples=12,8,10,10 total=40 groups= species=alpha:15,beta:20,gamma:5"},
        ReaderCase{"empty", "", "REFUSED " + MSG6}, ReaderCase{"whitespace_only", " \n\t\n", "REFUSED " + MSG6},
        ReaderCase{"species_first_loses_label", "species\nalpha 15\n", "REFUSED " + MSG6},
        ReaderCase{"label_case_matters", "Samples 1 5 species a 5", "REFUSED " + MSG6},
        ReaderCase{"only_samples_label", "samples", "REFUSED " + MSG2},
        ReaderCase{"sample_count_not_number", "samples x", "REFUSED " + MSG2},
        ReaderCase{"sample_count_overflows", "samples 99999999999 1", "REFUSED " + MSG2},
        ReaderCase{"zero_samples", "samples 0 species", "samples= total=0 groups= species="},
        ReaderCase{"max_samples", "samples 200 " + repeated("1 ", 200) + "species a 200",
                   "samples=" + joined(std::vector<int>(200, 1), 200) + " total=200 groups= species=a:200"},
        ReaderCase{"too_many_samples", "samples 201 " + repeated("1 ", 201) + "species a 201", "REFUSED " + MSG2},
        ReaderCase{"missing_sample_size", "samples 3 1 2 species a 3", "REFUSED " + msg3(3)},
        ReaderCase{"surplus_sample_size", "samples 2 1 2 3 species a 3", "REFUSED " + MSG6},
        ReaderCase{"zero_groups", "samples 2 1 1 groups 0 species a 2", "samples=1,1 total=2 groups= species=a:2"},
        ReaderCase{"zero_groups_then_not_label", "samples 2 1 1 groups 0 x species a 2", "REFUSED " + MSG6},
        ReaderCase{"groups_equal_samples", "samples 2 1 1 groups 2 1 1 species a 2",
                   "samples=1,1 total=2 groups=1,1 species=a:2"},
        ReaderCase{"groups_short_of_samples", "samples 3 1 1 1 groups 1 2 species a 3",
                   "samples=1,1,1 total=3 groups=2 species=a:3"},
        ReaderCase{"more_groups_than_samples", "samples 2 1 1 groups 3 1 1 0 species a 2", "REFUSED " + MSG4},
        ReaderCase{"more_than_max_groups",
                   "samples 30 " + repeated("1 ", 30) + "groups 25 " + repeated("1 ", 25) + "species a 30",
                   "REFUSED " + MSG4},
        ReaderCase{"group_count_not_number", "samples 2 1 1 groups x", "REFUSED " + MSG4},
        ReaderCase{"group_size_not_number", "samples 2 1 1 groups 2 1 x species a 2", "REFUSED " + msg5(2)},
        ReaderCase{"label_last_token", "samples 0 species", "samples= total=0 groups= species="},
        ReaderCase{"label_last_with_groups_and_space", "samples 1 0 groups 1 1 species \n",
                   "samples=0 total=0 groups=1 species="},
        ReaderCase{"no_final_line_end", "samples 1 5 species a 2 b 3", "samples=5 total=5 groups= species=a:2,b:3"},
        ReaderCase{"abundance_not_number_ends_records", "samples 1 5 species a 2 b x c 3",
                   "samples=5 total=5 groups= species=a:2"},
        ReaderCase{"trailing_name_not_counted", "samples 1 5 species a 5 b", "samples=5 total=5 groups= species=a:5"},
        ReaderCase{"digits_then_letters", "samples 1 18 species alpha 15beta 3",
                   "samples=18 total=18 groups= species=alpha:15,beta:3"},
        ReaderCase{"same_name_twice", "samples 1 3 species a 1 a 2", "samples=3 total=3 groups= species=a:1,a:2"},
        ReaderCase{"long_name_kept_whole", "samples 1 7 species " + LONG_NAME + " 7",
                   "samples=7 total=7 groups= species=" + LONG_NAME + ":7"},
        ReaderCase{"negative_sample_count", "samples -1 species",
                   "REFUSED ERROR: number of samples is negative: -1. Program terminated.  Hit enter.\n"},
        ReaderCase{"negative_sample_size", "samples 2 3 -5 species",
                   "REFUSED ERROR: size of sample 2 is negative: -5. Program terminated.  Hit enter.\n"},
        ReaderCase{"negative_group_count", "samples 2 1 1 groups -1 species",
                   "REFUSED ERROR: number of groups is negative: -1. Program terminated.  Hit enter.\n"},
        ReaderCase{"negative_group_size", "samples 2 1 1 groups 2 1 -1 species",
                   "REFUSED ERROR: size of group 2 is negative: -1. Program terminated.  Hit enter.\n"},
        ReaderCase{"negative_abundance", "samples 1 5 species a 9 b -4 c 0",
                   "REFUSED ERROR: abundance of species 2 (b) is negative: -4. Program terminated.  Hit enter.\n"},
        ReaderCase{
            "groups_past_last_sample", "samples 3 1 1 1 groups 2 2 2 species a 3",
            "REFUSED ERROR: group sizes add up to 4, more than the 3 samples. Program terminated.  Hit enter.\n"},
        ReaderCase{"sample_total_overflows", "samples 2 2000000000 2000000000 species",
                   "REFUSED ERROR: sample sizes add up to more than 2147483647. Program terminated.  Hit enter.\n"},
        ReaderCase{
            "species_total_overflows", "samples 1 1 species a 2147483647 b 1",
            "REFUSED ERROR: species abundances add up to more than 2147483647. Program terminated.  Hit enter.\n"}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

TEST(Reader, MissingFileIsRefused) {
    CommunityData data;
    const ReadOutcome outcome = read_community_data_from("/nonexistent/folder/data.txt", data);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(outcome.message, MSG1);
}

// Offers 1000 records, s0 to s999, with abundance 1. The 999 that are kept end at s998 and add up
// to 999.
TEST(Reader, StopsAfterMaxSpeciesRecords) {
    std::string text = "samples 1 999 species ";
    for (int s = 0; s < 1000; ++s) {
        text += 's';
        text += std::to_string(s);
        text += " 1\n";
    }
    // A negative abundance is refused once it is read, as the case negative_abundance shows, so
    // acceptance proves that reading ended before this record.
    text += "ignored -5";
    TempFolder folder;
    write_file(folder / "data.txt", text);
    CommunityData data;
    // A refusal must end the test here, because back() below is undefined on an empty vector.
    ASSERT_TRUE(read_community_data_from(folder / "data.txt", data).accepted);
    EXPECT_EQ(data.n_species(), MAX_SPECIES);
    EXPECT_EQ(data.species_names.back(), "s998");
    EXPECT_EQ(data.species_total, 999);
}

// The samples add up to 4 + 3 = 7 and the species to 5 + 2 + 1 = 8. The sums differ so that
// swapped totals would show in either text.
TEST(Totals, SummaryAndMismatchBlock) {
    CommunityData data;
    data.sample_sizes = {4, 3};
    data.species_abundances = {5, 2, 1};
    data.species_names = {"a", "b", "c"};
    // The record is filled by hand and its totals are not set here, so this call belongs after the
    // vectors are filled and before the texts are made.
    finish_community_data(data);
    EXPECT_EQ(totals_summary(data), "3  species read from file.\ntotal abundance for all species combined is 8\n");
    EXPECT_EQ(totals_mismatch_block(data),
              "Error - your sample abundances do not match the overall abundance\n"
              "Sum of sample abundances = 7\nSum of species abundances = 8\n\n"
              "Please correct file data and re-run program\nHit enter to quit program.\n");
}

}  // namespace
