// The strict reader of nullrich-batch: every refusal names the file, the
// line and the token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "strict_data_file.h"

using namespace nullrich;

namespace {

// A data text and the one message it must give, compared in full with file name, line number and
// quoted token.
struct StrictCase {
    const char* name;
    std::string text;
    std::string expected;  // the refusal, or "" for an accepted file
};

// Lets GoogleTest show a failing case by its name; it is found through the namespace of
// StrictCase.
void PrintTo(const StrictCase& c, std::ostream* os) {
    *os << c.name;
}

class StrictReader : public testing::TestWithParam<StrictCase> {};

// The text is passed in memory, and "data.txt" serves just as the name in the messages. An empty
// return value means that the file was accepted.
TEST_P(StrictReader, RefusesWithFileLineAndToken) {
    CommunityData data;
    EXPECT_EQ(parse_batch_data(GetParam().text, "data.txt", data), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, StrictReader,
    testing::Values(
        StrictCase{"four_samples", "samples 4\n12 8 10 10\ngroups 2\n2 2\nspecies\nalpha 15\nbeta 20\ngamma 5\n", ""},
        StrictCase{"crlf", "samples 1\r\n5\r\nspecies\r\na 5\r\n", ""},
        StrictCase{"byte_order_mark", "\xEF\xBB\xBFsamples 1\n5\nspecies\na 5\n", ""},
        StrictCase{"more_groups_than_samples", "samples 1\n1\ngroups 3\n0 0 0\nspecies\na 1\n",
                   "data.txt:3: 3 groups are more than the 1 samples"},
        StrictCase{"empty", "", "data.txt:1: expected \"samples\", found the end of the file"},
        StrictCase{"first_label", "\nSamples 1 5", "data.txt:2: expected \"samples\", found \"Samples\""},
        StrictCase{"sample_count_word", "samples\nfour", "data.txt:2: number of samples is not a number: \"four\""},
        StrictCase{"no_samples", "samples 0\nspecies\n",
                   "data.txt:1: the number of samples is 0; a data file needs one sample or more"},
        StrictCase{"no_species", "samples 1\n0\n\nspecies\n\n",
                   "data.txt:4: no species follow \"species\"; a data file needs one or more"},
        StrictCase{"sample_count_negative", "samples -2", "data.txt:1: number of samples is negative: \"-2\""},
        StrictCase{"sample_count_overflow", "samples 3000000000",
                   "data.txt:1: number of samples is out of range: \"3000000000\""},
        StrictCase{"sample_size_letters", "samples 2\n1 15beta\nspecies",
                   "data.txt:2: size of sample 2 is not a number: \"15beta\""},
        StrictCase{"sample_sizes_short", "samples 3\n1 2\n",
                   "data.txt:3: expected size of sample 3, found the end of the file"},
        StrictCase{"surplus_sample_size", "samples 1\n1 2\nspecies a 1",
                   "data.txt:2: expected \"groups\" or \"species\", found \"2\""},
        StrictCase{"group_size_negative", "samples 2 1 1\ngroups 2\n1 -1",
                   "data.txt:3: size of group 2 is negative: \"-1\""},
        StrictCase{"groups_past_samples", "samples 2 1 1\ngroups 2\n1\n2\nspecies a 2",
                   "data.txt:4: groups 1 to 2 cover 3 samples, more than the 2 samples"},
        StrictCase{"no_species_label", "samples 1 1 groups 1 1\nspecie a 1",
                   "data.txt:2: expected \"species\", found \"specie\""},
        StrictCase{"abundance_word", "samples 1 1\nspecies\nalpha 1\nbeta x\n",
                   "data.txt:4: abundance of species \"beta\" is not a number: \"x\""},
        StrictCase{"abundance_negative", "samples 1 1\nspecies\nalpha -1\n",
                   "data.txt:3: abundance of species \"alpha\" is negative: \"-1\""},
        StrictCase{"trailing_name", "samples 1 1\nspecies\nalpha 1\nbeta\n",
                   "data.txt:4: species \"beta\" has no abundance"},
        StrictCase{"sample_total_overflow", "samples 2\n2000000000 2000000000",
                   "data.txt:2: sample sizes add up to more than 2147483647"},
        StrictCase{"abundance_total_overflow", "samples 1 1\nspecies\na 2147483647\nb 1",
                   "data.txt:4: species abundances add up to more than 2147483647"},
        StrictCase{"totals_differ", "samples 1 5\nspecies a 4",
                   "data.txt: sample sizes add up to 5 but species abundances add up to 4"},
        StrictCase{"control_characters_shown_safely", std::string("samples 1 1 species a \x01\x02", 24),
                   "data.txt:1: abundance of species \"a\" is not a number: \"??\""},
        StrictCase{"long_token_cut", "samples " + std::string(100, '7') + "x",
                   "data.txt:1: number of samples is not a number: \"" + std::string(40, '7') + "...\""}),
    [](const testing::TestParamInfo<StrictCase>& info) { return std::string(info.param.name); });

// The numbers must agree or the file would be refused for another reason: 300 samples of 10 make
// 3,000 individuals, as do 3,000 species of 1, and 30 groups of 10 cover the 300 samples.
TEST(StrictReaderLimits, ReadsBeyondTheInteractiveCapacities) {
    std::string text = "samples 300\n";
    for (int j = 0; j < 300; ++j) text += "10 ";
    text += "\ngroups 30\n";
    for (int g = 0; g < 30; ++g) text += "10 ";
    text += "\nspecies\n";
    for (int s = 0; s < 3000; ++s) text += "sp" + std::to_string(s) + " 1\n";
    CommunityData data;
    ASSERT_EQ(parse_batch_data(text, "big.txt", data), "");
    EXPECT_EQ(data.n_samples(), 300);
    EXPECT_EQ(data.n_groups(), 30);
    EXPECT_EQ(data.n_species(), 3000);
    EXPECT_EQ(data.species_total, 3000);
}

// Warnings are a second channel beside the refusal: the return value stays empty while the list is
// filled. In the repeated species case 1 + 1 + 1 equals the sample size 3, so it is accepted
// precisely because both records of "a" count.
TEST(StrictReaderDoubts, WarnedWithTheirLinesButAccepted) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"clean", "samples 2\n1 1\ngroups 1\n2\nspecies\na 1\nb 1\n", {}},
        {"species twice",
         "samples 1\n3\nspecies\na 1\nb 1\na 1\n",
         {"data.txt:6: species \"a\" is listed again (first on line 4); both records are counted"}},
        {"samples left out of the groups",
         "samples 3\n1 1 1\ngroups 1\n1\nspecies\na 3\n",
         {"data.txt:4: the groups cover samples 1 to 1; samples 2 to 3 belong to no group"}},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh list, so warnings from one cannot be taken for those of the next.
        CommunityData data;
        std::vector<std::string> warnings;
        ASSERT_EQ(parse_batch_data(c.text, "data.txt", data, &warnings), "") << c.name;
        EXPECT_EQ(warnings, c.warnings) << c.name;
    }
}

TEST(StrictReaderLimits, MissingFile) {
    CommunityData data;
    EXPECT_EQ(read_batch_data("/nonexistent/data.txt", data),
              "/nonexistent/data.txt: cannot open: No such file or directory");
    // On Linux a folder can be opened for reading and fails only at the read, so it needs a
    // message of its own.
    EXPECT_EQ(read_batch_data("/tmp", data), "/tmp: is a folder, not a data file");
}

// A pipe gives its bytes in many reads of a few pages each; all of them
// count, and a descriptor that cannot be read is a refusal, not an empty text.
TEST(ReadAll, WholePipeOrTheReadError) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The odd length makes the writer end with a single byte after 3,000 writes of 1,000. Line
    // feeds every 4,099 bytes are out of step with both pages and writes, so a lost piece would
    // shift the pattern as well as shorten the text.
    std::string sent(3'000'001, 'x');
    for (size_t i = 0; i < sent.size(); i += 4099) sent[i] = '\n';
    // The writer needs its own thread: a pipe holds far less than 3 MB, so writing it all before
    // reading would block for ever.
    std::thread writer([&sent, &ends] {
        for (size_t at = 0; at < sent.size();) {
            const ssize_t n = write(ends[1], sent.data() + at, std::min<size_t>(sent.size() - at, 1000));
            if (n <= 0) break;
            // A write may take fewer bytes than offered, so the position moves by what was taken.
            at += static_cast<size_t>(n);
        }
        // Closing this end is what gives the reader the end of the input; with it open, read_all
        // would keep waiting.
        close(ends[1]);
    });
    std::string text;
    // EXPECT and not ASSERT, so that a failure still reaches the join; destroying a thread that
    // was not joined ends the program.
    EXPECT_EQ(read_all(ends[0], "standard input", text), "");
    writer.join();
    close(ends[0]);
    EXPECT_TRUE(text == sent) << text.size() << " bytes of " << sent.size();

    // A descriptor opened for writing alone makes read fail with EBADF at once, which gives a read
    // error without needing a damaged file.
    const int write_only = open("/dev/null", O_WRONLY);
    ASSERT_GE(write_only, 0);
    EXPECT_EQ(read_all(write_only, "out.txt", text), "out.txt: cannot read: Bad file descriptor");
    close(write_only);
}

}  // namespace
