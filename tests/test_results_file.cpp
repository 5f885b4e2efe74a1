// The results file to the character, and its failure paths in-process.
#include <gtest/gtest.h>

#include <filesystem>

#include "process_runner.h"
#include "results_file.h"

using namespace nullrich;

namespace {

// Checks the text the results functions build and what they leave on disk. Each test starts from
// shape, which fixes only how many samples and groups there are, so the header numbers them from
// 1. The line builders are compared as strings first, then headers and rows are written in a
// temporary folder and read back.
CommunityData shape(int32_t n_samples, int32_t n_groups) {
    CommunityData data;
    data.sample_sizes.assign(n_samples, 1);
    data.group_names.assign(n_groups, "");
    finish_community_data(data);
    return data;
}

TEST(ResultsFile, HeaderAndRowText) {
    EXPECT_EQ(results_header_line(shape(2, 1)), "SAMPLE_1 SAMPLE_2 GROUP_1 \n");
    EXPECT_EQ(results_header_line(shape(2, 1)).size(), 27u);  // 26 characters and the line end
    EXPECT_EQ(results_row_line({1, 2}, {2}), "1 2 2 \n");
    EXPECT_EQ(results_header_line(shape(0, 0)), "\n");
    const std::string header = results_header_line(shape(10, 0));
    EXPECT_NE(header.find("SAMPLE_9 SAMPLE_10 \n"), std::string::npos);
    EXPECT_EQ(results_row_line({0, 12, 3}, {}), "0 12 3 \n");
}

TEST(ResultsFile, NamesThatWouldSplitAFieldAreJoined) {
    CommunityData data = shape(3, 1);
    // These names replace the ones present when finish_community_data ran, so the joining has to
    // happen as the header is built. Each offending character becomes one underscore: the space
    // and the quote before north give two in a row.
    data.sample_names = {"plot 1", "O'Brien's\tfield", "#7 \"north\""};
    data.group_names = {"east side"};
    EXPECT_EQ(results_header_line(data), "plot_1 O_Brien_s_field _7__north_ east_side \n");
}

TEST(ResultsFile, HeaderEmptiesAndRowsAppend) {
    TempFolder folder;
    const std::string path = folder / "results.txt";
    write_file(path, "old contents\nmore\n");
    EXPECT_EQ(write_results_header(path, shape(2, 1)), "");
    EXPECT_EQ(append_results_row(path, {1, 2}, {2}), "");
    EXPECT_EQ(append_results_row(path, {0, 1}, {1}), "");
    EXPECT_EQ(read_file(path), "SAMPLE_1 SAMPLE_2 GROUP_1 \n1 2 2 \n0 1 1 \n");
}

TEST(ResultsFile, FileRemovedBetweenPassesIsCreatedAgain) {
    TempFolder folder;
    const std::string path = folder / "results.txt";
    EXPECT_EQ(write_results_header(path, shape(1, 0)), "");
    EXPECT_EQ(append_results_row(path, {1}, {}), "");
    std::filesystem::remove(path);
    // The append creates the file but writes no header, so the second row stands alone.
    EXPECT_EQ(append_results_row(path, {2}, {}), "");
    EXPECT_EQ(read_file(path), "2 \n");
}

TEST(ResultsFile, FailuresAreReportedNotActedOn) {
    TempFolder folder;
    const std::string missing = folder / "no-such-folder/results.txt";
    EXPECT_EQ(write_results_header(missing, shape(1, 0)), "couldn't open output file\n");
    EXPECT_EQ(append_results_row(missing, {1}, {}), "couldn't open output file\n");
    // On Linux /dev/full opens normally and refuses the data, which reaches the write failure and
    // not the open failure above.
    EXPECT_EQ(append_results_row("/dev/full", {1}, {}), "couldn't write output file\n");
}

}  // namespace
