// Whole runs under faults: unwritable results, files changed between
// passes, closed streams, and bad input at scale. Each case ends with the
// defined message and status, and the rows of finished passes on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "community_data.h"
#include "data_file_reader.h"
#include "process_runner.h"
#include "strict_data_file.h"

using namespace nullrich;

namespace {

const std::string NULLRICH = NULLRICH_EXE;
const std::string BATCH = NULLRICH_BATCH_EXE;
// Sample sizes and species abundances must both add up to 40: 12 + 8 + 10 + 10 and 15 + 20 + 5.
// The four samples and two groups give the six columns that expect_complete_rows counts, so a
// change here also changes SUMMARY and that count.
const std::string FOUR_SAMPLES = "samples 4\n12 8 10 10\ngroups 2\n2 2\nspecies\nalpha 15\nbeta 20\ngamma 5\n";
const std::string SUMMARY = "3  species read from file.\ntotal abundance for all species combined is 40\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the newline, so a last line cut short still becomes an entry, while a final
    // newline adds no empty one.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line a complete row of six counts, each followed by one space.
void expect_complete_rows(const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
        std::istringstream fields(row);
        int count = 0;
        for (int value; fields >> value;) ++count;
        // The assertions leave only this helper, not the calling test. An empty row has a count of
        // 0 and stops here, before back() could be called on an empty string.
        ASSERT_EQ(count, 6) << row;
        ASSERT_EQ(row.back(), ' ');
    }
}

std::string tail_after(const std::string& text, const std::string& marker) {
    // Without the marker the result is empty, so the caller's comparison with the expected text
    // fails instead of substr throwing.
    const size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at + marker.size());
}

// The last progress number before `marker` in the console text.
int pass_before(const std::string& console, const std::string& marker) {
    // For " 100 couldn't", `at` is 5, the space before it is at 4, and the search back from 3
    // finds the space at 0; the three characters from 1 are the number. The marker must be
    // present, which the caller asserts first.
    const size_t at = console.rfind(marker);
    const size_t start = console.rfind(' ', at - 2) + 1;
    return std::stoi(console.substr(start, at - 1 - start));
}

struct Folder {
    TempFolder temp;
    Folder() { write_file(temp / "data.txt", FOUR_SAMPLES); }
};

TEST(Faults, ResultsInReadOnlyFolder) {
    Folder folder;
    // Permission bits do not stop root from writing, so the child has to run without privileges.
    // Where that cannot be arranged, the returned text says why and the test is skipped.
    const std::string problem = unprivileged_child_problem(folder.temp.path, NULLRICH);
    if (!problem.empty()) GTEST_SKIP() << problem;
    std::filesystem::create_directory(folder.temp / "ro");
    std::filesystem::permissions(folder.temp / "ro",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                     std::filesystem::perms::group_read | std::filesystem::perms::others_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    ProcessOptions options;
    options.working_folder = folder.temp.path;
    options.stdin_text = "data.txt\nro/results.txt\n";
    options.merge_streams = true;
    options.unprivileged = true;
    const ProcessResult result = run_process({NULLRICH}, options);
    EXPECT_EQ(result.status, 1);
    // The message comes twice, the second time after the progress number 0, so the run ends at its
    // first pass.
    EXPECT_EQ(tail_after(result.out, SUMMARY), "couldn't open output file\n0 couldn't open output file\n");

    options.stdin_text.clear();
    const ProcessResult batch = run_process({BATCH, "-s", "1", "-o", "ro/out.txt", "data.txt"}, options);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.out, "seed: 1\nmethod: shuffle\nnullrich-batch: ro/out.txt: cannot create: Permission denied\n");
}

struct RunWithChange {
    std::string console;
    int status = -1;
};

// Starts a run, waits for progress number `pass`, then does `change`. The
// child cannot finish meanwhile: it waits for the test to read its console.
template <typename Change>
RunWithChange run_with_change(const Folder& folder, bool unprivileged, int pass, Change change) {
    RunWithChange run;
    RunningProcess process = start_process({NULLRICH}, folder.temp.path, unprivileged);
    write_stdin(process, "data.txt\nresults.txt\n");
    // The spaces on both sides keep 100 from matching inside 1000 or 1100.
    const std::string marker = " " + std::to_string(pass) + " ";
    run.console = read_until(process, marker);
    EXPECT_TRUE(run.console.ends_with(marker)) << run.console;
    change(folder.temp / "results.txt");
    std::string rest;
    run.status = finish_process(process, rest);
    // The console is joined again from the part read before the change and the part after it,
    // because the callers look at how the whole text ends.
    run.console += rest;
    return run;
}

TEST(Faults, ResultsMadeReadOnlyBetweenPasses) {
    Folder folder;
    const std::string problem = unprivileged_child_problem(folder.temp.path, NULLRICH);
    if (!problem.empty()) GTEST_SKIP() << problem;
    const RunWithChange run =
        run_with_change(folder, true, 100, [](const std::string& results) { chmod(results.c_str(), 0444); });
    EXPECT_EQ(run.status, 1);
    ASSERT_TRUE(run.console.ends_with(" couldn't open output file\n"));
    const int failed_pass = pass_before(run.console, "couldn't open output file\n");
    EXPECT_GE(failed_pass, 100);
    const std::vector<std::string> lines = lines_of(read_file(folder.temp / "results.txt"));
    // Passes count from 0, so a failure announced at pass 137 leaves the rows of passes 0 to 136:
    // 137 rows, and 138 lines with the header.
    ASSERT_EQ(lines.size(), static_cast<size_t>(failed_pass) + 1) << "header and every finished pass";
    EXPECT_EQ(lines[0], "SAMPLE_1 SAMPLE_2 SAMPLE_3 SAMPLE_4 GROUP_1 GROUP_2 ");
    expect_complete_rows({lines.begin() + 1, lines.end()});
}

TEST(Faults, ResultsRemovedBetweenPasses) {
    Folder folder;
    const RunWithChange run =
        run_with_change(folder, false, 100, [](const std::string& results) { std::filesystem::remove(results); });
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> rows = lines_of(read_file(folder.temp / "results.txt"));
    EXPECT_GE(rows.size(), 1u);
    // 9900 is the count of passes from 100 to 9999. The child may run ahead of the console read
    // here, and rows it wrote before the removal went with the old file, so the lower bound is
    // only one row.
    EXPECT_LE(rows.size(), 9900u);  // passes from 100 on, the pass announced when the file went
    expect_complete_rows(rows);     // no header: the file was created again by a pass
}

TEST(Faults, StandardOutputClosedEarly) {
    Folder folder;
    RunningProcess process = start_process({NULLRICH}, folder.temp.path);
    write_stdin(process, "data.txt\nresults.txt\n");
    ASSERT_TRUE(read_until(process, " 50 ").ends_with(" 50 "));
    close_output(process);  // as `| head` does: the child, at most 4 KiB ahead, is far from its end
    std::string rest;
    // A child ended by a signal is reported as 128 plus the signal's number, as shells do.
    EXPECT_EQ(finish_process(process, rest), 128 + SIGPIPE);
    const std::vector<std::string> lines = lines_of(read_file(folder.temp / "results.txt"));
    // When 50 is announced, passes 0 to 49 are done: 50 rows and the header.
    ASSERT_GE(lines.size(), 51u);
    expect_complete_rows({lines.begin() + 1, lines.end()});
    // lines_of hides whether the last newline is there, so the raw text is checked for it.
    EXPECT_TRUE(read_file(folder.temp / "results.txt").ends_with("\n"));
}

TEST(Faults, BatchStandardOutputClosedEarly) {
    Folder folder;
    // Two million rows are far more than a pipe holds, so the child still has output to write when
    // the reading end closes after the header.
    RunningProcess process = start_process({BATCH, "-q", "-s", "1", "-n", "2000000", "data.txt"}, folder.temp.path);
    ASSERT_TRUE(read_until(process, "GROUP_2 \n").ends_with("GROUP_2 \n"));
    close_output(process);
    std::string rest;
    EXPECT_EQ(finish_process(process, rest), 128 + SIGPIPE);
}

std::string species_records(int count) {
    std::string text;
    for (int s = 0; s < count; ++s) text += "sp" + std::to_string(s) + " 1\n";
    return text;
}

TEST(BadInputAtScale, MillionSpeciesRecords) {
    TempFolder folder;
    write_file(folder / "data.txt", "samples 2\n500000 500000\nspecies\n" + species_records(1000000));
    ProcessOptions options;
    options.working_folder = folder.path;
    options.stdin_text = "data.txt\nresults.txt\n";
    const ProcessResult interactive = run_process({NULLRICH}, options);
    EXPECT_EQ(interactive.status, 1);
    // The interactive program stops at 999 species, so its species total no longer matches the
    // million individuals in the samples. The batch program below reads the same file whole.
    EXPECT_EQ(tail_after(interactive.out, "ERASED.\n"),
              "999  species read from file.\ntotal abundance for all species combined is 999\n"
              "Error - your sample abundances do not match the overall abundance\n"
              "Sum of sample abundances = 1000000\nSum of species abundances = 999\n\n"
              "Please correct file data and re-run program\nHit enter to quit program.\n");

    options.stdin_text.clear();
    const ProcessResult batch = run_process({BATCH, "-s", "3", "-n", "3", "data.txt"}, options);
    EXPECT_EQ(batch.status, 0) << batch.err;
    const std::vector<std::string> rows = lines_of(batch.out);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "SAMPLE_1 SAMPLE_2 ");
    EXPECT_EQ(rows[1], "500000 500000 ");  // every species has one individual
}

TEST(BadInputAtScale, TenMegabyteToken) {
    // 10 << 20 is 10485760 digits: the shape of a number, but far out of range. With an "x" added
    // the same token is a name, and has to be kept at full length.
    const std::string token(10 << 20, '7');
    CommunityData data;
    std::istringstream interactive("samples " + token + " 1 species a 1");
    EXPECT_EQ(read_community_stream(interactive, data).message,
              "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n");
    std::istringstream as_name("samples 1 1 species " + token + "x 1");
    CommunityData named;
    ASSERT_TRUE(read_community_stream(as_name, named).accepted);
    EXPECT_EQ(named.species_names[0].size(), token.size() + 1);

    TempFolder folder;
    write_file(folder / "data.txt", "samples 1 1 species a " + token);
    ProcessOptions options;
    options.working_folder = folder.path;
    const ProcessResult batch = run_process({BATCH, "data.txt"}, options);
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "nullrich-batch: data.txt:1: abundance of species \"a\" is out of range: \"" +
                             std::string(40, '7') + "...\"\n");
}

TEST(BadInputAtScale, BinaryAndNulBytes) {
    std::mt19937 random(5);
    std::string binary(1 << 16, '\0');
    // The standard fixes the output of mt19937 for a given seed, so the bytes are the same on each
    // run.
    for (char& c : binary) c = static_cast<char>(random());
    CommunityData data;
    EXPECT_EQ(parse_batch_data(binary, "binary.bin", data).rfind("binary.bin:1: expected \"samples\", found \"", 0),
              0u);

    // The length is given because a string built from a plain literal would end at the NUL; the 25
    // characters include it.
    const std::string with_nul("samples 1 5 species a\0b 5", 25);
    std::istringstream interactive(with_nul);
    CommunityData read;
    ASSERT_TRUE(read_community_stream(interactive, read).accepted);
    EXPECT_EQ(read.species_names[0], std::string("a\0b", 3));
    CommunityData strict;
    EXPECT_EQ(parse_batch_data(with_nul, "nul.txt", strict), "");
    EXPECT_EQ(strict.species_names[0], std::string("a\0b", 3));
}

}  // namespace
