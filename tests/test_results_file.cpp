// The results file to the character, and its failure paths in-process.
#include <gtest/gtest.h>

#include <filesystem>

#include "process_runner.h"
#include "results_file.h"

namespace {

TEST(ResultsFile, HeaderAndRowText) {
    EXPECT_EQ(results_header_line(2, 1), "SAMPLE_1 SAMPLE_2 GROUP_1 \n");
    EXPECT_EQ(results_header_line(2, 1).size(), 27u);  // 26 characters and the line end
    EXPECT_EQ(results_row_line({1, 2}, {2}), "1 2 2 \n");
    EXPECT_EQ(results_header_line(0, 0), "\n");
    const std::string header = results_header_line(10, 0);
    EXPECT_NE(header.find("SAMPLE_9 SAMPLE_10 \n"), std::string::npos);
    EXPECT_EQ(results_row_line({0, 12, 3}, {}), "0 12 3 \n");
}

TEST(ResultsFile, HeaderEmptiesAndRowsAppend) {
    TempFolder folder;
    const std::string path = folder / "results.txt";
    write_file(path, "old contents\nmore\n");
    write_results_header(path, 2, 1);
    append_results_row(path, {1, 2}, {2});
    append_results_row(path, {0, 1}, {1});
    EXPECT_EQ(read_file(path), "SAMPLE_1 SAMPLE_2 GROUP_1 \n1 2 2 \n0 1 1 \n");
}

TEST(ResultsFile, FileRemovedBetweenPassesIsCreatedAgain) {
    TempFolder folder;
    const std::string path = folder / "results.txt";
    write_results_header(path, 1, 0);
    append_results_row(path, {1}, {});
    std::filesystem::remove(path);
    append_results_row(path, {2}, {});
    EXPECT_EQ(read_file(path), "2 \n");
}

TEST(ResultsFileDeathTest, RowThatCannotBeOpenedEndsTheProcess) {
    EXPECT_EXIT(append_results_row("/nonexistent-folder/results.txt", {1}, {}), testing::ExitedWithCode(1),
                "^couldn't open output file\n$");
}

TEST(ResultsFileDeathTest, RowThatCannotBeWrittenEndsTheProcess) {
    EXPECT_EXIT(append_results_row("/dev/full", {1}, {}), testing::ExitedWithCode(1), "^couldn't write output file\n$");
}

}  // namespace
