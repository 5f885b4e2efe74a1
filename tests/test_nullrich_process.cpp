// End-to-end runs of the interactive program as a process: standard input,
// data file and results file in, both console streams, status and results
// file out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "process_runner.h"

namespace {

const std::string NULLRICH = NULLRICH_EXE;

const std::string PROMPTS_DATA =
    "What is the name of the file with data? (no more than 20 characters)\n"
    "File should be plain text in the format of:\n"
    "\nspecies 1 \nabundance of species 1 \nspecies 2\nabundance of species 2\netc."
    "\n\n for all species in your data set\n";
const std::string PROMPT_RESULTS =
    "Enter a file name for output (no more than 20 characters).\nIF FILE EXISTS, IT WILL BE ERASED.\n";
// The constructor tests expect both prompts even when the data file is absent, so the program asks
// for both names before it opens anything. Text is compared byte by byte, trailing spaces and line
// ends included.
const std::string PROMPTS = PROMPTS_DATA + PROMPT_RESULTS;

// The counts must balance or the run is refused: samples 12 + 8 + 10 + 10 = 40 and species 15 + 20
// + 5 = 40. The two groups take two samples each, in order.
const std::string FOUR_SAMPLES = "samples 4\n12 8 10 10\ngroups 2\n2 2\nspecies\nalpha 15\nbeta 20\ngamma 5\n";
const std::string FOUR_SAMPLES_SUMMARY = "3  species read from file.\ntotal abundance for all species combined is 40\n";
const std::string NAMES = "data.txt\nresults.txt\n";

// Builds what a complete run prints while it works: "0 1 2 " and so on up to "9999 ", with a space
// after the last number and no line end.
std::string progress_line() {
    std::string text;
    for (int pass = 0; pass < 10000; ++pass) text += std::to_string(pass) + " ";
    return text;
}

// getline drops the line end, and a final line end adds no empty line, so "a\nb\n" gives two
// lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The rows are random, so this checks their shape and bounds instead of exact values. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expect_complete_results(const std::string& results) {
    const std::vector<std::string> lines = lines_of(results);
    // One header line plus one row for each of the 10000 passes.
    ASSERT_EQ(lines.size(), 10001u);
    EXPECT_EQ(lines[0], "SAMPLE_1 SAMPLE_2 SAMPLE_3 SAMPLE_4 GROUP_1 GROUP_2 ");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream row(lines[i]);
        std::vector<int> values;
        // Extraction stops at the first thing that is not an integer, so a damaged row yields too
        // few values and fails the count below.
        for (int value; row >> value;) values.push_back(value);
        ASSERT_EQ(values.size(), 6u) << lines[i];
        // back() needs a non-empty line, which the six values just counted guarantee.
        ASSERT_EQ(lines[i].back(), ' ');
        // Each sample holds at least 8 individuals, so it has at least one species, and the data
        // has only three.
        for (int value : values) ASSERT_TRUE(value >= 1 && value <= 3) << lines[i];
        // Group 1 pools samples 1 and 2, so it has at least as many species as the richer of them:
        // with 2 and 3 species in the samples, the group must show 3.
        ASSERT_GE(values[4], std::max(values[0], values[1]));
        ASSERT_GE(values[5], std::max(values[2], values[3]));
    }
}

// One finished run in its own folder. The constructor writes the files, runs the program to its
// end and keeps the result, so a test only has to compare.
struct ProgramRun {
    TempFolder folder;
    ProcessResult result;
    ProgramRun(const std::string& data_text, const std::string& stdin_text, bool merge = false,
               bool close_stdin = false) {
        write_file(folder / "data.txt", data_text);
        // The marker text lets a test tell a results file that was left alone from one that was
        // erased or rewritten.
        write_file(folder / "results.txt", "KEEP ME\n");
        ProcessOptions options;
        options.working_folder = folder.path;
        options.stdin_text = stdin_text;
        // With merge set, both console streams arrive in result.out in the order they were
        // written; otherwise they are kept apart in out and err.
        options.merge_streams = merge;
        options.close_stdin = close_stdin;
        result = run_process({NULLRICH}, options);
    }
    // Reads the file anew on each call, so it shows what the program left behind.
    std::string results() const { return read_file(folder / "results.txt"); }
};

TEST(Nullrich, CompleteRun) {
    ProgramRun run(FOUR_SAMPLES, NAMES);
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.err, "");
    // Standard output in order: both prompts, the summary of the data, then the pass numbers. The
    // rows themselves go to the results file only.
    EXPECT_EQ(run.result.out, PROMPTS + FOUR_SAMPLES_SUMMARY + progress_line());
    expect_complete_results(run.results());
}

// A space parts the two names as well as a line end does, and the output is the same as with one
// name on each line.
TEST(Nullrich, BothNamesOnOneLine) {
    ProgramRun run(FOUR_SAMPLES, "data.txt results.txt\n");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, PROMPTS + FOUR_SAMPLES_SUMMARY + progress_line());
    expect_complete_results(run.results());
}

// The data file is refused as the results file by every name that leads to
// it, after the data were read and checked; the data stay as they were.
TEST(Nullrich, ResultsFileThatIsTheDataFileIsRefused) {
    // Four ways to the same file: its plain name, a longer spelling, a symbolic link and a hard
    // link. The hard link is a directory entry of its own, so comparing resolved paths would not
    // reveal it.
    for (const std::string results_name : {"data.txt", "./data.txt", "link.txt", "hard.txt"}) {
        SCOPED_TRACE(results_name);
        TempFolder folder;
        write_file(folder / "data.txt", FOUR_SAMPLES);
        // A relative link target is looked up from the folder of the link, so the bare name is
        // right here.
        ASSERT_EQ(symlink("data.txt", (folder / "link.txt").c_str()), 0);
        // link() needs an existing file, so the data file has to be written first.
        ASSERT_EQ(link((folder / "data.txt").c_str(), (folder / "hard.txt").c_str()), 0);
        ProcessOptions options;
        options.working_folder = folder.path;
        options.stdin_text = "data.txt\n" + results_name + "\n";
        const ProcessResult result = run_process({NULLRICH}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, PROMPTS + FOUR_SAMPLES_SUMMARY);
        EXPECT_EQ(result.err, "ERROR: output file " + results_name +
                                  " is the data file; it would be erased. Program terminated.  Hit enter.\n");
        EXPECT_EQ(read_file(folder / "data.txt"), FOUR_SAMPLES);
    }
    // A data file refused on its own is refused as before.
    ProgramRun refused("samples x", "data.txt\ndata.txt\n");
    EXPECT_EQ(refused.result.status, 1);
    // Both names lead to the data file here too, yet the bad sample count is what gets reported:
    // the contents are checked before the two names are compared.
    EXPECT_EQ(refused.result.err, "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n");
    EXPECT_EQ(read_file(refused.folder / "data.txt"), "samples x");
}

// One data file the program must refuse. out_after_prompts is what standard output gets after both
// prompts, and err is the whole of standard error.
struct RefusalCase {
    const char* name;
    std::string data_text;
    std::string out_after_prompts;
    std::string err;
};

// GoogleTest finds this by argument lookup and prints the case name in failures; without it, it
// would dump the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, MessageStatusAndUntouchedResults) {
    ProgramRun run(GetParam().data_text, NAMES);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out, PROMPTS + GetParam().out_after_prompts);
    EXPECT_EQ(run.result.err, GetParam().err);
    // A refusal must come before the results file is opened for writing, so the marker text is
    // still there.
    EXPECT_EQ(run.results(), "KEEP ME\n");
}

// Each case breaks one rule. In sample_size the second number is the word "species", so abundance
// 2 is blamed. In totals_differ the samples give 4 + 3 = 7 but the species 5 + 2 + 1 = 8. The
// sampler case is one above the limit of 8333333. Without a samples section the sample sum is 0,
// against 3 for the species. The mismatch report goes to standard output, the other errors to
// standard error. The last argument supplies test names, which may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Nullrich, Refusals,
    testing::Values(
        RefusalCase{"sample_count", "samples x", "",
                    "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n"},
        RefusalCase{"sample_size", "samples 2 5 species", "",
                    "ERROR in reading data for sample abundance 2. Program terminated.  Hit enter.\n"},
        RefusalCase{"group_count", "samples 1 5 groups 2 1 1 species a 5", "",
                    "ERROR in number of groups read from file.\nMust be a number less than the number of samples.\n"
                    "Program terminated.  Hit enter.\n"},
        RefusalCase{"group_size", "samples 1 5 groups 1 x species a 5", "",
                    "ERROR in reading number of samples in group 1.\nProgram terminated. Hit enter.\n"},
        RefusalCase{"species_label", "samples 1 5 specie a 5", "",
                    "No 'species' label in input file.  Program terminated.  Hit enter. \n"},
        RefusalCase{"negative_abundance", "samples 1 5 species a -5", "",
                    "ERROR: abundance of species 1 (a) is negative: -5. Program terminated.  Hit enter.\n"},
        RefusalCase{"totals_differ", "samples 2 4 3 species a 5 b 2 c 1",
                    "3  species read from file.\ntotal abundance for all species combined is 8\n"
                    "Error - your sample abundances do not match the overall abundance\n"
                    "Sum of sample abundances = 7\nSum of species abundances = 8\n\n"
                    "Please correct file data and re-run program\nHit enter to quit program.\n",
                    ""},
        RefusalCase{"more_than_the_sampler_can_place", "samples 1 8333334 species a 8333334",
                    "1  species read from file.\ntotal abundance for all species combined is 8333334\n",
                    "ERROR: 8333334 individuals are more than the randomization can place (at most 8333333). "
                    "Program terminated.  Hit enter.\n"},
        RefusalCase{"no_samples_section", "x species a 0 b 3",
                    "2  species read from file.\ntotal abundance for all species combined is 3\n"
                    "Error - your sample abundances do not match the overall abundance\n"
                    "Sum of sample abundances = 0\nSum of species abundances = 3\n\n"
                    "Please correct file data and re-run program\nHit enter to quit program.\n",
                    ""}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(Nullrich, MissingDataFile) {
    TempFolder folder;
    ProcessOptions options;
    options.working_folder = folder.path;
    options.stdin_text = "absent.txt\nresults.txt\n";
    const ProcessResult result = run_process({NULLRICH}, options);
    EXPECT_EQ(result.status, 1);
    // Both prompts are there, so the missing file is noticed only after the results name was asked
    // for.
    EXPECT_EQ(result.out, PROMPTS);
    EXPECT_EQ(result.err, "ERROR: Data input file could not be openned.  Program terminated.  Hit enter.\n");
}

TEST(Nullrich, StandardInputEndsEarly) {
    // First an empty input, then a standard input that is closed from the start. Neither gives a
    // name, and both must end like a missing file instead of waiting for a key.
    for (bool closed : {false, true}) {
        ProgramRun run(FOUR_SAMPLES, "", false, closed);
        EXPECT_EQ(run.result.status, 1);
        EXPECT_EQ(run.result.out, PROMPTS);
        EXPECT_EQ(run.result.err, "ERROR: Data input file could not be openned.  Program terminated.  Hit enter.\n");
    }
}

// One shared pipe shows the order across both streams. Output held back in a buffer would turn up
// after the error, so the prompts must be flushed before it.
TEST(Nullrich, StreamsShareOnePipeInOrder) {
    ProgramRun refused("samples 1 5 specie a 5", NAMES, true);
    EXPECT_EQ(refused.result.out, PROMPTS + "No 'species' label in input file.  Program terminated.  Hit enter. \n");

    // The data is good, so the summary appears first and the failure comes only when the results
    // file is opened.
    ProgramRun missing_folder(FOUR_SAMPLES, "data.txt\nno/such/folder.txt\n", true);
    EXPECT_EQ(missing_folder.result.status, 1);
    EXPECT_EQ(missing_folder.result.out,
              PROMPTS + FOUR_SAMPLES_SUMMARY + "couldn't open output file\n0 couldn't open output file\n");
}

// On Linux /dev/full opens normally but fails each write with "no space left", so this reaches the
// write error and not the open error of the test above.
TEST(Nullrich, ResultsToFullDevice) {
    ProgramRun run(FOUR_SAMPLES, "data.txt\n/dev/full\n", true);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.out,
              PROMPTS + FOUR_SAMPLES_SUMMARY + "couldn't write output file\n0 couldn't write output file\n");
}

TEST(Nullrich, RefusalWaitsForOneCharacter) {
    TempFolder folder;
    write_file(folder / "data.txt", "samples x");
    RunningProcess process = start_process({NULLRICH}, folder.path);
    // The names end with a line end, and the input stays open. That line end must not count as the
    // key the program waits for.
    write_stdin(process, NAMES);
    const std::string message = "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n";
    EXPECT_EQ(read_until(process, message), PROMPTS + message);
    // A pause of 0.2 seconds gives a program that does not wait the time to exit; asking at once
    // could find it still running by chance.
    usleep(200000);
    EXPECT_FALSE(has_exited(process)) << "the refusal did not wait for a key";
    write_stdin(process, "x");  // one character, no line end, input left open
    std::string rest;
    // The single character must be enough to end the run, with status 1 and nothing further
    // printed.
    EXPECT_EQ(finish_process(process, rest), 1);
    EXPECT_EQ(rest, "");
}

TEST(Nullrich, CompleteRunDoesNotWait) {
    TempFolder folder;
    write_file(folder / "data.txt", FOUR_SAMPLES);
    RunningProcess process = start_process({NULLRICH}, folder.path);
    write_stdin(process, NAMES);  // input left open: a pause would hang here
    std::string output;
    EXPECT_EQ(finish_process(process, output), 0);
    EXPECT_EQ(output, PROMPTS + FOUR_SAMPLES_SUMMARY + progress_line());
}

// Two spaces stand between the results name and the line end. They must not change the message or
// the status of the refusal.
TEST(Nullrich, TrailingTextAfterResultsNameAnswersThePause) {
    ProgramRun run("samples x", "data.txt\nresults.txt  \n");
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err, "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n");
}

TEST(Nullrich, MemoryThatCannotBeObtained) {
#ifdef NULLRICH_SANITIZE
    // The skip returns from the test at once, so nothing below runs in a sanitizer build.
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    // 8,333,333 individuals need 8 MB of slots, while the program starts with
    // about 0.3 MB of heap and private data: 2 MB is far from both. A limit on
    // the whole address space would sit between 6 MB (the mapped libraries)
    // and 14 MB.
    TempFolder folder;
    // This is the largest count the sampler check lets through, one below the refused 8333334, so
    // the run gets as far as asking for the memory.
    write_file(folder / "data.txt", "samples 1 8333333 species a 8333333");
    ProcessOptions options;
    options.working_folder = folder.path;
    options.stdin_text = NAMES;
    options.data_limit_kb = 2 * 1024;
    const ProcessResult result = run_process({NULLRICH}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ERROR: not enough memory for the randomization. Program terminated.\n");
    // The results file was already opened and given its header when the memory ran out, so the
    // marker of an earlier file could not survive here, unlike in the refusals.
    EXPECT_EQ(read_file(folder / "results.txt"), "SAMPLE_1 \n");
}

}  // namespace
