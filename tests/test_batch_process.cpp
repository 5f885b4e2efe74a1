// nullrich-batch as a process: identity with the interactive engine, the
// null model's moments, thread independence, output files and statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "census_counts.h"
#include "data_file_reader.h"
#include "interactive.h"
#include "nullrich/machine.h"
#include "nullrich/nullrich.h"
#include "process_runner.h"
#include "ran2.h"
#include "randomization.h"
#include "results_file.h"

using namespace nullrich;

namespace {

// The path comes from the build through the NULLRICH_BATCH_EXE macro. It goes first in each
// argument list, as the program to run.
const std::string BATCH = NULLRICH_BATCH_EXE;

// The sample sizes and the species abundances add up to the same number of individuals: 12 + 8 +
// 10 + 10 = 40 and 15 + 20 + 5 = 40. Keep the two sums equal when changing either line. Two groups
// of two samples make 4 + 2 = 6 output columns.
const std::string FOUR_SAMPLES = "samples 4\n12 8 10 10\ngroups 2\n2 2\nspecies\nalpha 15\nbeta 20\ngamma 5\n";
// Both sums are 56 here as well. The groups take 3, 3 and 2 samples, so the results have 8 + 3 =
// 11 columns. The species run from 15 individuals down to single ones, and the last has an
// abundance of zero, so the methods also meet a species with nothing to place.
const std::string EIGHT_SAMPLES =
    "samples 8\n5 9 3 12 7 4 10 6\ngroups 3\n3 3 2\nspecies\n"
    "a 15\nb 10\nc 8\nd 6\ne 5\nf 4\ng 3\nh 2\ni 1\nj 1\nk 1\nl 0\n";

// One finished run of nullrich-batch. The constructor writes the data as data.txt into a folder of
// its own and starts the program there, so relative names such as out.txt land in that folder and
// two runs can use the same output name. The files are read afterwards through file(), while the
// object is still in scope.
struct Batch {
    TempFolder folder;
    ProcessResult result;
    // The argument list is taken by value because the program's path is put in front of it.
    // Callers give the options and the data file's name themselves; nothing adds data.txt for
    // them, which lets a case leave it out or read standard input. The limit is in kilobytes, so
    // 60 * 1024 stands for 60 MB.
    Batch(const std::string& data_text, std::vector<std::string> arguments, long data_limit_kb = 0) {
        write_file(folder / "data.txt", data_text);
        arguments.insert(arguments.begin(), BATCH);
        ProcessOptions options;
        options.working_folder = folder.path;
        options.data_limit_kb = data_limit_kb;
        result = run_process(arguments, options);
    }
    std::string file(const std::string& name) const { return read_file(folder / name); }
};

// What the interactive program writes for the same seed, from the library.
std::string interactive_results(const std::string& data_text, int32_t seed, int passes) {
    // The order matters: the data are read first, since the header and the arrays are made from
    // them, and the header is written before the first pass so that it heads the rows. The
    // returned text is the whole file, which can be compared directly with what the batch program
    // prints.
    TempFolder folder;
    write_file(folder / "data.txt", data_text);
    CommunityData data;
    // These checks are EXPECT and not ASSERT because an ASSERT returns without a value, which does
    // not compile in a function that returns a string. After a failure here the function goes on,
    // and the caller's comparison is made all the same.
    EXPECT_TRUE(read_community_data_from(folder / "data.txt", data).accepted);
    EXPECT_EQ(write_results_header(folder / "results.txt", data), "");
    PassArrays arrays;
    prepare_pass_arrays(data, arrays);
    // The table, the arrays and the seed variable are declared outside the loop, so the state that
    // one pass leaves in them is what the next one starts from. Making the table anew inside the
    // loop would break the single random stream that the passes share.
    Ran2Table table;
    for (int pass = 0; pass < passes; ++pass) run_pass(data, arrays, seed, table, folder / "results.txt");
    return read_file(folder / "results.txt");
}

// With no -o the rows go to standard output, and the seed and method lines go to standard error,
// so each can be compared in full. The rows must match the library's file byte for byte, header
// included.
TEST(Batch, RejectionEqualsInteractiveEngine) {
    // Every seed from -1 up starts the stream of -1, so these are four streams.
    for (int32_t seed : {-1, -1130500000, -2, -987654321}) {
        Batch batch(EIGHT_SAMPLES, {"-m", "rejection", "-s", std::to_string(seed), "-n", "300", "data.txt"});
        EXPECT_EQ(batch.result.status, 0);
        EXPECT_EQ(batch.result.err, "seed: " + std::to_string(seed) + "\nmethod: rejection\n");
        // The comparison is inside EXPECT_TRUE so that a mismatch prints the seed, not two texts
        // of 301 lines each.
        EXPECT_TRUE(batch.result.out == interactive_results(EIGHT_SAMPLES, seed, 300)) << "seed " << seed;
    }
}

TEST(Batch, ShuffleIsIndependentOfThreads) {
    Batch one(EIGHT_SAMPLES, {"-s", "42", "-n", "5000", "-j", "1", "-o", "out.txt", "data.txt"});
    Batch two(EIGHT_SAMPLES, {"-s", "42", "-n", "5000", "-j", "2", "-o", "out.txt", "data.txt"});
    // The run with seed 43 guards the comparison of the first two: equal files would prove nothing
    // if the rows did not depend on the seed at all.
    Batch other_seed(EIGHT_SAMPLES, {"-s", "43", "-n", "5000", "-j", "2", "-o", "out.txt", "data.txt"});
    ASSERT_EQ(one.result.status, 0);
    const std::string rows = one.file("out.txt");
    EXPECT_TRUE(rows == two.file("out.txt"));
    EXPECT_FALSE(rows == other_seed.file("out.txt"));
    // Samples come first, then groups, and a space follows the last name before the line break. If
    // the file had no line break, find would give npos, npos + 1 wraps to 0, and the empty string
    // would fail the comparison without an exception.
    EXPECT_EQ(rows.substr(0, rows.find('\n') + 1),
              "SAMPLE_1 SAMPLE_2 SAMPLE_3 SAMPLE_4 SAMPLE_5 SAMPLE_6 SAMPLE_7 SAMPLE_8 GROUP_1 GROUP_2 GROUP_3 \n");
    // One header line and 5,000 passes make 5,001 lines.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5001);
}

// A hundred million individuals of three species: a shuffle pool of 96 MB,
// a few kilobytes for the cells method.
const std::string DEEP = "samples 2\n50000000 50000000\nspecies\na 60000000\nb 39999990\nc 10\n";

TEST(Batch, MethodsAndThreadsFitTheMemoryOrAreRefused) {
#ifdef NULLRICH_SANITIZE
    // GTEST_SKIP returns from the test at once, so in a sanitizer build the rest is still compiled
    // but does not run.
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    // The limit of 60 MB lies between the two needs: below the 96 MB of the shuffle, above the 1
    // MB or so of the cells method. A shuffle asked for by name is therefore refused, while a run
    // that is free to choose can still go ahead. A new limit has to stay between these two.
    constexpr long LIMIT_KB = 60 * 1024;
    Batch refused(DEEP, {"-m", "shuffle", "-j", "1", "-s", "1", "-n", "3", "data.txt"}, LIMIT_KB);
    EXPECT_EQ(refused.result.status, 1);
    EXPECT_EQ(refused.result.out, "");
    // The message is checked in two pieces because the number between them, the memory that is
    // free under the limit, depends on the machine and the build. The need of 96 MB and the advice
    // to use cells are fixed by the data.
    EXPECT_TRUE(refused.result.err.starts_with(
        "nullrich-batch: data.txt: the passes need about 96 MB (shuffle method, 1 thread) but about "))
        << refused.result.err;
    EXPECT_TRUE(
        refused.result.err.ends_with(" MB are free under this process's memory limits; -m cells needs about 1 MB\n"))
        << refused.result.err;
    // Without -m, the method that fits; its rows are those of -m cells.
    Batch chosen(DEEP, {"-s", "1", "-n", "3", "data.txt"}, LIMIT_KB);
    // This run has no memory limit and names its method, so it serves as the reference for the run
    // that had to choose. Its three passes and the header give the four lines counted below.
    Batch cells(DEEP, {"-m", "cells", "-j", "1", "-s", "1", "-n", "3", "data.txt"});
    EXPECT_EQ(chosen.result.status, 0);
    EXPECT_EQ(chosen.result.err, "seed: 1\nmethod: cells\n");
    EXPECT_EQ(chosen.result.out, cells.result.out);
    EXPECT_EQ(std::count(cells.result.out.begin(), cells.result.out.end(), '\n'), 4);
}

// `sites` sites of ten species, one to six individuals of each.
std::string table_of_sites(int sites) {
    std::string table = ",a,b,c,d,e,f,g,h,i,j\n";
    for (int site = 0; site < sites; ++site) {
        table += 's';
        table += std::to_string(site);
        for (int s = 0; s < 10; ++s) {
            table += ',';
            // The remainder is 0 to 5, so each count is 1 to 6 and no site or species is empty.
            // For site 0 the counts alternate: s = 0 gives 1 + 0 = 1, s = 1 gives 1 + 3 = 4, s = 2
            // gives 1 + 6 % 6 = 1. Site 1 starts with 1 + 7 % 6 = 2, then 1 + 10 % 6 = 5. The
            // table is the same on each run, so the memory estimates checked against it do not
            // move.
            table += std::to_string(1 + (site * 7 + s * 3) % 6);
        }
        table += '\n';
    }
    return table;
}

// The rows held while passes are drawn are one block of at most the passes
// asked: 100 passes of 30,000 sites fit under 400 MB (they peak near 45 MB),
// while 3,000 need a block of 2,048 rows and their text, and are refused.
// The exact distribution's rows of 100,000 sites count in its estimate:
// refused up front with the numbers, no output made.
TEST(Batch, MemoryPlanFollowsWhatIsAsked) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    const std::string wide = table_of_sites(30000);
    // The second run below reuses this list and replaces the number of passes by its position, so
    // the order of the entries matters.
    const std::vector<std::string> few = {"-q", "-m", "shuffle", "-j", "1",        "-s",
                                          "1",  "-n", "100",     "-o", "rows.txt", "data.txt"};
    Batch fits(wide, few, 400 * 1024);
    EXPECT_EQ(fits.result.status, 0) << fits.result.err;
    const std::string rows = fits.file("rows.txt");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 101);
    std::vector<std::string> many = few;
    // Entry 8 is the value after -n: counting from zero, -q is 0, -m is 1, -j is 3, -s is 5 and -n
    // is 7. Inserting an option before it shifts the position, and this line would then overwrite
    // something else.
    many[8] = "3000";
    Batch refused(wide, many, 400 * 1024);
    EXPECT_EQ(refused.result.status, 1);
    // After the warning that 30,000 sites of 10 species may be a turned table.
    EXPECT_NE(refused.result.err.find(
                  "\nnullrich-batch: data.txt: the passes need about 939 MB (shuffle method, 1 thread) but about "),
              std::string::npos)
        << refused.result.err;
    // The rows file was asked for, so its absence shows that the run was refused before any output
    // was put in place.
    EXPECT_FALSE(std::filesystem::exists(refused.folder / "rows.txt"));

    // With -n 0 no passes are drawn, so the refusal can come only from the estimate for the exact
    // distribution. The message is looked for after a line break because another line comes before
    // it, even with -q.
    Batch exact(table_of_sites(100000), {"-q", "-j", "1", "-n", "0", "--exact", "--distribution", "d.csv", "data.txt"},
                300 * 1024);
    EXPECT_EQ(exact.result.status, 1);
    EXPECT_NE(exact.result.err.find("\nnullrich-batch: data.txt: the exact distribution needs about "),
              std::string::npos)
        << exact.result.err;
    EXPECT_TRUE(
        exact.result.err.ends_with(" MB of the data-size limit (ulimit -d); raise the limit, or run without "
                                   "--exact and --distribution, or with fewer columns or species\n"))
        << exact.result.err;
    EXPECT_FALSE(std::filesystem::exists(exact.folder / "d.csv"));
}

TEST(Batch, CellsRowsDoNotDependOnThreads) {
    // A run of five passes and one of thousands are both compared, so the rows have to agree when
    // there is little to share between two threads as well as when there is much.
    for (const char* passes : {"5", "5000"}) {
        Batch one(EIGHT_SAMPLES, {"-m", "cells", "-s", "42", "-n", passes, "-j", "1", "-o", "out.txt", "data.txt"});
        Batch two(EIGHT_SAMPLES, {"-m", "cells", "-s", "42", "-n", passes, "-j", "2", "-o", "out.txt", "data.txt"});
        ASSERT_EQ(one.result.status, 0);
        EXPECT_EQ(one.result.err, "seed: 42\nmethod: cells\n");
        EXPECT_TRUE(one.file("out.txt") == two.file("out.txt")) << passes;
    }
}

// The members stand in the order of the columns in the summary file. The parser fills them in that
// order and not by name, so a new column has to be added in the same place here, in the parser and
// in the header it expects.
struct SummaryRow {
    std::string column;
    double size, mean, sd, min, q025, median, q975, max, expected, expected_sd;
};

// Reads the summary by turning commas into spaces and extracting the fields one after another.
// That needs each field to be filled and each column name to be free of spaces and commas, as
// SAMPLE_1 or GROUP_2 are: an empty field would shift the later numbers one place to the left. The
// header is checked first, and an empty text fails there.
std::vector<SummaryRow> parse_summary(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "column,size,mean,sd,min,q025,median,q975,max,expected,expected_sd");
    std::vector<SummaryRow> rows;
    while (std::getline(in, line)) {
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        SummaryRow row;
        fields >> row.column >> row.size >> row.mean >> row.sd >> row.min >> row.q025 >> row.median >> row.q975 >>
            row.max >> row.expected >> row.expected_sd;
        rows.push_back(row);
    }
    return rows;
}

// 10,000 passes: each column's mean within 4 standard errors of the closed
// form, its SD within 10% of the closed form.
void expect_null_model_moments(const std::string& data_text, const std::string& method, size_t columns) {
    // No -n is given, so the run draws the default number of passes, and the 10000.0 in the
    // tolerance below has to agree with that default. The fixed seed makes the outcome repeatable:
    // a mean that lies within its tolerance once does so on each later run of the same code.
    Batch batch(data_text, {"-m", method, "-s", "2026", "-o", "out.txt", "--summary", "summary.csv", "data.txt"});
    // An ASSERT in a helper leaves the helper only. The test that called it continues with its
    // next method or data set.
    ASSERT_EQ(batch.result.status, 0) << batch.result.err;
    const std::vector<SummaryRow> rows = parse_summary(batch.file("summary.csv"));
    ASSERT_EQ(rows.size(), columns);
    for (const SummaryRow& row : rows) {
        SCOPED_TRACE(method + " " + row.column);
        // The standard error of a mean is the SD divided by the square root of the passes, here
        // 100. With an expected SD of 0.8 the mean may be off by 4 * 0.8 / 100 = 0.032 and the SD
        // by 0.08. For a column that cannot vary, the expected SD is 0 and both values must match
        // exactly.
        EXPECT_NEAR(row.mean, row.expected, 4 * row.expected_sd / std::sqrt(10000.0));
        EXPECT_NEAR(row.sd, row.expected_sd, 0.1 * row.expected_sd);
        EXPECT_LE(row.min, row.q025);
        EXPECT_LE(row.q025, row.median);
        EXPECT_LE(row.median, row.q975);
        EXPECT_LE(row.q975, row.max);
    }
}

TEST(Batch, EveryMethodMatchesTheClosedForm) {
    for (const std::string method : {"shuffle", "rejection", "cells"}) {
        // The last argument is the number of summary rows, one for each sample and each group: 4 +
        // 2 = 6 here and 8 + 3 = 11 for the larger data.
        expect_null_model_moments(FOUR_SAMPLES, method, 6);
        expect_null_model_moments(EIGHT_SAMPLES, method, 11);
    }
}

TEST(Batch, OutputReplacesAtTheEndAndLeavesNoPartialFile) {
    Batch batch(FOUR_SAMPLES, {"-s", "1", "-n", "10", "-o", "out.txt", "data.txt"});
    ASSERT_EQ(batch.result.status, 0);
    EXPECT_EQ(batch.result.out, "");
    // Two files are expected at the end, data.txt and out.txt. A leftover temporary file fails
    // twice: by its name, which contains .partial-, and by the count.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(batch.folder.path)) {
        ++files;
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos);
    }
    EXPECT_EQ(files, 2);
    const std::string rows = batch.file("out.txt");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 11);
    // The structure starts out zeroed, so if stat fails the mode stays 0 and the comparison below
    // reports it.
    struct stat status {};
    stat((batch.folder / "out.txt").c_str(), &status);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The program
    // inherits the mask of this process, which is why the expected mode can be worked out here: a
    // mask of 022 gives 0666 & ~022 = 0644. A temporary file created with tighter permissions and
    // then renamed would fail this check.
    const mode_t creation_mask = umask(0);
    umask(creation_mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~creation_mask) << "permissions as a plain new file";
}

// One command line and what must come of it. The name becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores. The err text is compared as a whole, so
// an extra warning or a missing line break fails the case.
struct StatusCase {
    const char* name;
    std::string data_text;
    std::vector<std::string> arguments;
    int status;
    std::string err;
};

// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// StatusCase. Without it, a failing case would be shown as the raw bytes of the structure.
void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchStatuses : public testing::TestWithParam<StatusCase> {};

// Standard output must be empty for the successful cases too. Those cases therefore send their
// rows to a file or ask for no rows; a case that prints rows does not fit this test.
TEST_P(BatchStatuses, StatusAndMessage) {
    Batch batch(GetParam().data_text, GetParam().arguments);
    EXPECT_EQ(batch.result.status, GetParam().status);
    EXPECT_EQ(batch.result.err, GetParam().err);
    EXPECT_EQ(batch.result.out, "");
}

// Status 2 stands for a command line that cannot be carried out, 1 for data refused or a run that
// failed, 0 for success. The texts also fix the order of events: bad data are refused before the
// seed line, while an output that cannot be created is reported after it. The numbers sit at the
// limits: 8,333,334 individuals are one more than the rejection method takes, and the shuffle case
// adds up to 6,500,000,008. The lambda at the end turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Batch, BatchStatuses,
    testing::Values(
        StatusCase{"unknown_option",
                   FOUR_SAMPLES,
                   {"--frobnicate", "data.txt"},
                   2,
                   "The following argument was not expected: --frobnicate\nRun with --help for more information.\n"},
        StatusCase{"no_data", FOUR_SAMPLES, {}, 2, "DATA is required\nRun with --help for more information.\n"},
        StatusCase{"bad_method",
                   FOUR_SAMPLES,
                   {"-m", "magic", "data.txt"},
                   2,
                   "--method: magic not in {shuffle,rejection,cells,presence,scatter}\nRun with --help for more "
                   "information.\n"},
        StatusCase{"seed_out_of_range",
                   FOUR_SAMPLES,
                   {"-s", "3000000000", "data.txt"},
                   2,
                   "--seed: expected a whole number from -2147483648 to 2147483647, got 3000000000\n"
                   "Run with --help for more information.\n"},
        StatusCase{"empty_output",
                   FOUR_SAMPLES,
                   {"-s", "1", "-o", "", "data.txt"},
                   2,
                   "--output: the file name is empty\nRun with --help for more information.\n"},
        StatusCase{"empty_summary",
                   FOUR_SAMPLES,
                   {"-s", "1", "--summary", "", "data.txt"},
                   2,
                   "--summary: the file name is empty\nRun with --help for more information.\n"},
        StatusCase{"empty_report",
                   FOUR_SAMPLES,
                   {"-s", "1", "--report", "", "data.txt"},
                   2,
                   "--report: the file name is empty\nRun with --help for more information.\n"},
        StatusCase{"empty_plot",
                   FOUR_SAMPLES,
                   {"-s", "1", "--plot", "", "data.txt"},
                   2,
                   "--plot: the file name is empty\nRun with --help for more information.\n"},
        StatusCase{"empty_distribution",
                   FOUR_SAMPLES,
                   {"-s", "1", "--distribution", "", "data.txt"},
                   2,
                   "--distribution: the file name is empty\nRun with --help for more information.\n"},
        StatusCase{"empty_groups",
                   FOUR_SAMPLES,
                   {"-s", "1", "--groups", "", "data.txt"},
                   2,
                   "--groups: the file name is empty\nRun with --help for more information.\n"},
        StatusCase{"empty_data_name",
                   FOUR_SAMPLES,
                   {"-s", "1", ""},
                   2,
                   "DATA: the file name is empty\nRun with --help for more information.\n"},
        StatusCase{"groups_and_data_both_standard_input",
                   FOUR_SAMPLES,
                   {"--groups", "-", "-"},
                   2,
                   "nullrich-batch: --groups - and DATA - both read standard input; give one of them as a file\n"},
        // Another spelling of the same pipe: the data would take all of it.
        StatusCase{"groups_through_dev_stdin_and_data_standard_input",
                   FOUR_SAMPLES,
                   {"--groups", "/dev/stdin", "-"},
                   2,
                   "nullrich-batch: --groups /dev/stdin and DATA - both read standard input; give one of them as a "
                   "file\n"},
        StatusCase{"groups_standard_input_and_data_through_dev_fd",
                   FOUR_SAMPLES,
                   {"--groups", "-", "/dev/fd/0"},
                   2,
                   "nullrich-batch: --groups - and DATA /dev/fd/0 both read standard input; give one of them as a "
                   "file\n"},
        // Exponents read in one pass: neither a loop over them nor a 32-bit one.
        StatusCase{"seed_zero_with_a_vast_exponent",
                   FOUR_SAMPLES,
                   {"-s", "0e-99999999999999999999", "-n", "3", "-o", "out.txt", "data.txt"},
                   0,
                   "seed: 0\nmethod: shuffle\n"},
        StatusCase{"no_passes_with_a_vast_exponent",
                   FOUR_SAMPLES,
                   {"-n", "0e99999999999999999999", "--distribution", "d.csv", "data.txt"},
                   0,
                   ""},
        StatusCase{"passes_a_vast_fraction",
                   FOUR_SAMPLES,
                   {"-n", "1e-2147483648", "data.txt"},
                   2,
                   "--passes: expected a whole number from 0 to 2^40, got 1e-2147483648\n"
                   "Run with --help for more information.\n"},
        StatusCase{"no_samples",
                   "samples 0\nspecies\n",
                   {"-s", "1", "-o", "out.txt", "data.txt"},
                   1,
                   "nullrich-batch: data.txt:1: the number of samples is 0; a data file needs one sample or more\n"},
        StatusCase{"zero_passes_without_exact",
                   FOUR_SAMPLES,
                   {"-n", "0", "data.txt"},
                   2,
                   "nullrich-batch: --passes 0 draws nothing: give --exact for the exact null distribution alone\n"},
        StatusCase{"zero_passes_exact_without_an_answer_file",
                   FOUR_SAMPLES,
                   {"-n", "0", "--exact", "-o", "rows.txt", "data.txt"},
                   2,
                   "nullrich-batch: --exact with --passes 0 writes no answer: give --report, --distribution or "
                   "--plot FILE for the exact null distribution\n"},
        StatusCase{"zero_passes_exact_alone",
                   FOUR_SAMPLES,
                   {"-n", "0", "--exact", "data.txt"},
                   2,
                   "nullrich-batch: --exact with --passes 0 writes no answer: give --report, --distribution or "
                   "--plot FILE for the exact null distribution\n"},
        StatusCase{"title_without_plot",
                   FOUR_SAMPLES,
                   {"--title", "Plots", "data.txt"},
                   2,
                   "nullrich-batch: --title and --caption go on the figure: give --plot FILE too\n"},
        StatusCase{"bad_data",
                   "samples 1 5\nspecies\nbeta x\n",
                   {"-s", "1", "data.txt"},
                   1,
                   "nullrich-batch: data.txt:3: abundance of species \"beta\" is not a number: \"x\"\n"},
        StatusCase{
            "missing_folder",
            FOUR_SAMPLES,
            {"-s", "1", "-o", "no/such/out.txt", "data.txt"},
            1,
            "seed: 1\nmethod: shuffle\nnullrich-batch: no/such/out.txt: cannot create: No such file or directory\n"},
        StatusCase{"full_device",
                   FOUR_SAMPLES,
                   {"-s", "1", "-o", "/dev/full", "data.txt"},
                   1,
                   "seed: 1\nmethod: shuffle\nnullrich-batch: /dev/full: cannot write: No space left on device\n"},
        StatusCase{"summary_to_full_device",
                   FOUR_SAMPLES,
                   {"-s", "1", "-o", "out.txt", "--summary", "/dev/full", "data.txt"},
                   1,
                   "seed: 1\nmethod: shuffle\nnullrich-batch: /dev/full: cannot write: No space left on device\n"},
        // Refused by the plan on the data: status 1, as for the rejection method below.
        StatusCase{"shuffle_beyond_its_limit",
                   "site,a,b,c\ns1,2000000000,1500000000,3\ns2,1000000000,5,2000000000\n",
                   {"-q", "-m", "shuffle", "-n", "9", "--report", "/dev/null", "data.txt"},
                   1,
                   "nullrich-batch: data.txt: 6500000008 individuals are more than the shuffle can place (at most "
                   "2147483647); the cells method has no such limit\n"},
        StatusCase{"zero_passes_summary_without_exact",
                   FOUR_SAMPLES,
                   {"-n", "0", "--summary", "s.csv", "data.txt"},
                   2,
                   "nullrich-batch: --summary summarizes passes: give --passes 1 or more\n"},
        StatusCase{"zero_passes_global_without_exact",
                   FOUR_SAMPLES,
                   {"-n", "0", "--global", "g.csv", "data.txt"},
                   2,
                   "nullrich-batch: --global tests against the passes: give --passes 1 or more\n"},
        // The curve and the distribution need no passes: none drawn, no seed said.
        StatusCase{"curve_alone", ",a,b\ns1,1,2\ns2,3,0\n", {"-q", "--curve", "c.csv", "data.txt"}, 0, ""},
        StatusCase{
            "distribution_alone", ",a,b\ns1,1,2\ns2,3,0\n", {"-q", "--distribution", "d.csv", "data.txt"}, 0, ""},
        StatusCase{"passes_given_for_the_curve_alone",
                   ",a,b\ns1,1,2\ns2,3,0\n",
                   {"-q", "-s", "4", "-n", "50", "--plot-curve", "c.svg", "data.txt"},
                   0,
                   "seed: 4\nmethod: shuffle\nnullrich-batch: warning: no output asked for uses the 50 passes (the "
                   "curve and the exact distribution need none): they are drawn all the same; leave out --passes to "
                   "draw none\n"},
        StatusCase{"rows_beside_the_curve",
                   ",a,b\ns1,1,2\ns2,3,0\n",
                   {"-q", "-s", "4", "-o", "rows.txt", "--curve", "c.csv", "data.txt"},
                   0,
                   "seed: 4\nmethod: shuffle\n"},
        StatusCase{"rejection_beyond_its_limit",
                   "samples 1 8333334 species a 8333334",
                   {"-m", "rejection", "data.txt"},
                   1,
                   "nullrich-batch: data.txt: 8333334 individuals are more than the randomization can place (at most "
                   "8333333); the shuffle method has no such limit\n"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Runs started at once draw distinct seeds, each below -1; the rows file
// beside a curve has the default passes, drawn without -n.
TEST(Batch, DefaultSeedsOfRunsStartedAtOnceDiffer) {
    TempFolder folder;
    write_file(folder / "data.txt", "site,a,b\ns1,0,0\ns2,3,2\n");
    // All twelve processes are started before the first is waited for, so their starts fall close
    // together, when a seed taken from the clock alone could repeat. They share a folder but write
    // their rows to /dev/null, so they do not compete for an output file.
    std::vector<RunningProcess> runs;
    for (int i = 0; i < 12; ++i)
        runs.push_back(start_process({BATCH, "-q", "-j", "1", "-n", "1", "-o", "/dev/null", "data.txt"}, folder.path));
    std::set<int64_t> seeds;
    for (RunningProcess& process : runs) {
        std::string output;
        ASSERT_EQ(finish_process(process, output), 0) << output;
        const size_t at = output.find("seed: ");
        ASSERT_NE(at, std::string::npos) << output;
        // The offset 6 is the length of "seed: ", and stoll stops at the line break after the
        // number. The wider type lets the range checks below see a value that would not fit in 32
        // bits.
        const int64_t seed = std::stoll(output.substr(at + 6));
        // Seeds from -1 up share one stream, as the rejection test notes, so a default seed has to
        // be -2 or lower for different seeds to mean different streams.
        EXPECT_LE(seed, -2);
        EXPECT_GE(seed, -2147483647);
        // A set drops duplicates, so its size is 12 only if no two runs drew the same seed. The
        // chance given below follows from 12 * 11 / 2 = 66 pairs over about 2.1e9 possible seeds:
        // 66 / 2.1e9 is about 3e-8.
        seeds.insert(seed);
    }
    // Twelve equal by chance: about 3e-8.
    EXPECT_EQ(seeds.size(), 12U);
    // A curve by itself draws no passes, as the case curve_alone shows. Asking for the rows file
    // as well brings the default passes back, and the header adds one line to them.
    Batch rows(",a,b\ns1,1,2\ns2,3,0\n", {"-q", "-o", "rows.txt", "--curve", "c.csv", "data.txt"});
    ASSERT_EQ(rows.result.status, 0) << rows.result.err;
    const std::string text = rows.file("rows.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), DEFAULT_PASSES + 1);
}

TEST(Batch, PlotTakesTitleAndCaptionAsGiven) {
    const std::string table = ",a,b,c\ns1,3,1,0\ns2,0,2,4\ns3,1,1,1\n";
    Batch given(table, {"-s", "1", "-n", "50", "-q", "--plot", "f.svg", "--title", "Three plots & <more>", "--caption",
                        "Figure 1. Three plots.", "data.txt"});
    ASSERT_EQ(given.result.status, 0) << given.result.err;
    const std::string svg = given.file("f.svg");
    // The title is searched for together with the tag ends around it, so it must be the whole text
    // of its element. The characters &, < and > must appear in their escaped form, or the figure
    // would not be well-formed XML.
    EXPECT_NE(svg.find(">Three plots &amp; &lt;more&gt;</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find(">Figure 1. Three plots.</text>"), std::string::npos) << svg;
    // A caption that is given replaces the default one, which begins with "Data: ". The run
    // without --title and --caption below shows that the default is really there otherwise, so
    // this check cannot pass merely because the wording changed.
    EXPECT_EQ(svg.find("Data: "), std::string::npos);
    Batch plain(table, {"-s", "1", "-n", "50", "-q", "--plot", "f.svg", "data.txt"});
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    EXPECT_NE(plain.file("f.svg").find(">Data: data.txt \u00B7 null model"), std::string::npos);
}

// A table whose deep site is beyond the exact method's budget: 3,500
// species, about 1.3e8 individuals; "small" and "rest" are computed exactly.
std::string deep_table() {
    std::vector<int64_t> abundances;
    // The abundances fall by 0.3% from one species to the next: 400,001 for s = 0, 398,801 for s =
    // 1, and about 49 for s = 2999. Their sum is close to 400,000 / 0.003, or 1.33e8, which gives
    // the total named above. The 500 species of the next line add only 1, 2 or 3 individuals each.
    for (int s = 0; s < 3000; ++s) abundances.push_back(1 + static_cast<int64_t>(400000 * std::pow(0.997, s)));
    for (int s = 0; s < 500; ++s) abundances.push_back(1 + s % 3);
    int64_t total = 0;
    for (int64_t a : abundances) total += a;
    std::string header = "site", small = "small", big = "big", rest = "rest";
    for (size_t s = 0; s < abundances.size(); ++s) {
        // The small site has 300 individuals in all, 200 of the first species and 100 of the
        // second.
        const int64_t in_small = s == 0 ? 200 : s == 1 ? 100 : 0;
        // The big site gets about two million individuals, shared in proportion to the abundances:
        // the first species gives about 400,001 * 2e6 / 1.33e8, or 6,000, and one with 3
        // individuals rounds to 0. The minimum keeps small and big together within the species'
        // abundance, so the count left for the rest site cannot be negative.
        const int64_t in_big =
            std::min<int64_t>(abundances[s] - in_small,
                              std::llround(static_cast<double>(abundances[s]) * 2e6 / static_cast<double>(total)));
        header.append(",s").append(std::to_string(s));
        small.append(",").append(std::to_string(in_small));
        big.append(",").append(std::to_string(in_big));
        rest.append(",").append(std::to_string(abundances[s] - in_small - in_big));
    }
    return header + "\n" + small + "\n" + big + "\n" + rest + "\n";
}

// The fields of a report line; the report's names here hold no commas.
std::vector<std::string> comma_fields(const std::string& line) {
    // An empty field between two commas is kept as an empty string, so positions found in the
    // header also hold for the rows. An empty field after the last comma is not returned: "a,b,"
    // gives two fields.
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) fields.push_back(field);
    return fields;
}

// Standard error and the figure say which rows are approximate, as the
// report's exact_method does, even with -q; an all-exact run says nothing.
TEST(Batch, ApproximateColumnsAreCalledSo) {
    Batch deep(deep_table(), {"-q", "-n", "0", "--exact", "--report", "r.csv", "--plot", "f.svg", "data.txt"});
    ASSERT_EQ(deep.result.status, 0) << deep.result.err;
    std::istringstream report(deep.file("r.csv"));
    std::string line;
    std::getline(report, line);
    // The method must be the last column because the rows below are read with fields.back().
    ASSERT_TRUE(line.ends_with(",exact_method")) << line;
    const std::vector<std::string> header = comma_fields(line);
    // If the column is missing, find returns the end and the difference equals the number of
    // columns. The ASSERT below stops the test then, before the value is used as an index.
    const auto bound_at = std::find(header.begin(), header.end(), "exact_error_bound") - header.begin();
    ASSERT_LT(bound_at, std::ssize(header)) << line;
    // Approximate: found by an approximation, or with a tail whose bound is
    // more than the rounding of an exact computation.
    int approximate = 0, rows = 0;
    while (std::getline(report, line)) {
        ++rows;
        const std::vector<std::string> fields = comma_fields(line);
        const bool rounding_only = std::stod(fields[static_cast<size_t>(bound_at)]) <= 1e-9;
        // The condition covers both tests before the ?: a row adds 0 only if its method is "exact"
        // and its bound is at most 1e-9. A row marked exact with a bound of 1e-12 adds 0; one with
        // a bound of 1e-6 adds 1, as does any other method name.
        approximate += fields.back() == "exact" && rounding_only ? 0 : 1;
    }
    ASSERT_EQ(rows, 3);
    const std::string svg = deep.file("f.svg");
    // The expected wording is built from the report itself and not from a fixed count, so the test
    // still holds if the exact method comes to cover more of the three sites. What it checks is
    // that standard error, the figure and the report agree.
    if (approximate == 0) {
        std::cout << "note: every column of the deep table is now exact; only the exact labels are checked\n";
        EXPECT_EQ(deep.result.err, "");
        EXPECT_NE(svg.find(">observed, exact two-sided p"), std::string::npos);
    } else {
        // For one approximate row the text is "exact for 2 of 3 sites; approximate for 1 (", and
        // for three it is just "approximate (". What stands inside the parentheses is left
        // unchecked, since only the start and the end of the message are compared.
        const std::string counts = approximate == 3
                                       ? "approximate ("
                                       : "exact for " + std::to_string(3 - approximate) +
                                             " of 3 sites; approximate for " + std::to_string(approximate) + " (";
        EXPECT_TRUE(deep.result.err.starts_with(
            "nullrich-batch: note: the null distribution in the exact_* columns is " + counts))
            << deep.result.err;
        EXPECT_TRUE(deep.result.err.ends_with("); exact_method names the approximation\n")) << deep.result.err;
        EXPECT_NE(svg.find(approximate == 3 ? ">observed, approximate two-sided p"
                                            : ">observed, exact or approximate two-sided p"),
                  std::string::npos);
        EXPECT_EQ(svg.find("are exact"), std::string::npos);
    }
    Batch small(",a,b,c\ns1,3,1,0\ns2,0,2,4\ns3,1,1,1\n",
                {"-q", "-n", "0", "--exact", "--report", "r.csv", "--plot", "f.svg", "--curve", "c.csv", "data.txt"});
    ASSERT_EQ(small.result.status, 0) << small.result.err;
    EXPECT_EQ(small.result.err, "");
    EXPECT_NE(small.file("f.svg").find(">observed, exact two-sided p"), std::string::npos);
}

// Every option that takes one value, given twice in any spelling: status 2,
// and the option named in plain words, before anything is read or written.
TEST(Batch, AnOptionOfOneValueGivenTwiceIsNamed) {
    // Each entry gives the same option twice, in short, long, joined or = form, and the long name
    // that the message must use whichever form was typed. Repeating the same value counts as well,
    // as in the entry with cells twice.
    const struct {
        std::vector<std::string> arguments;
        const char* name;
    } cases[] = {
        {{"-o", "a.txt", "-o", "b.txt"}, "--output"},
        {{"-n", "5", "--passes", "6"}, "--passes"},
        {{"-n5", "-n6"}, "--passes"},
        {{"-s", "1", "--seed=2"}, "--seed"},
        {{"-m", "cells", "-m", "cells"}, "--method"},
        {{"-j", "1", "--threads", "2"}, "--threads"},
        {{"--summary", "a.csv", "--summary", "b.csv"}, "--summary"},
        {{"--report", "a.csv", "--report", "b.csv"}, "--report"},
        {{"--report=a.csv", "--report=b.csv"}, "--report"},
        {{"--alternative", "less", "--alternative", "greater"}, "--alternative"},
        {{"--distribution", "a.csv", "--distribution", "b.csv"}, "--distribution"},
        {{"--plot", "a.svg", "--plot", "b.svg"}, "--plot"},
        {{"--global", "a.csv", "--global", "b.csv"}, "--global"},
        {{"--curve", "a.csv", "--curve", "b.csv"}, "--curve"},
        {{"--plot-curve", "a.svg", "--plot-curve", "b.svg"}, "--plot-curve"},
        {{"--title", "a", "--title", "b"}, "--title"},
        {{"--caption", "a", "--caption", "b"}, "--caption"},
        {{"--groups", "a.csv", "--groups", "b.csv"}, "--groups"},
        {{"--group-column", "a", "--group-column", "b"}, "--group-column"},
        {{"--format", "table", "--format", "data"}, "--format"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // With the data file added, the repeated option is the only thing wrong with the command
        // line. Names such as a.csv for --groups do not exist in the folder, so a program that
        // opened files first would give a different message.
        arguments.push_back("data.txt");
        Batch batch(FOUR_SAMPLES, arguments);
        SCOPED_TRACE(c.arguments[0]);
        EXPECT_EQ(batch.result.status, 2);
        EXPECT_EQ(batch.result.err, std::string(c.name) +
                                        ": given more than once, but it takes one value\n"
                                        "Run with --help for more information.\n");
        EXPECT_EQ(batch.result.out, "");
        EXPECT_EQ(std::filesystem::directory_iterator(batch.folder.path)->path().filename(), "data.txt");
    }
    // Flags may be repeated, and --skip-column and --curve-sizes take more.
    Batch more(",a,b,note\ns1,1,2,x\ns2,2,0,y\n",
               {"-q", "-q", "--exact", "--exact", "-n", "0", "--skip-column", "note", "--skip-column", "note",
                "--curve", "c.csv", "--curve-sizes", "1", "--curve-sizes", "2", "data.txt"});
    // The note column holds text, not counts, and naming it twice in --skip-column must be
    // accepted like naming it once.
    EXPECT_EQ(more.result.status, 0) << more.result.err;
    EXPECT_EQ(more.file("c.csv").substr(0, 9), "size,expe");
}

// Standard input read to its end, or a refusal that says what it was.
TEST(Batch, StandardInput) {
    TempFolder folder;
    // The same options are changed step by step for three runs: standard input with data, then
    // open but empty, then closed. No data.txt is written here, so the data can come only from
    // standard input.
    ProcessOptions options;
    options.working_folder = folder.path;
    options.stdin_text = FOUR_SAMPLES;
    ProcessResult result = run_process({BATCH, "-s", "1", "-n", "2", "-"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "SAMPLE_1 SAMPLE_2 SAMPLE_3 SAMPLE_4 GROUP_1 GROUP_2 ");

    options.stdin_text.clear();
    result = run_process({BATCH, "-s", "1", "-n", "2", "-"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "nullrich-batch: standard input is empty (or closed)\n");

    // A closed descriptor is a different case from an empty input: there is nothing to read from
    // at all, and the message says so by naming DATA -. The text was cleared above and stays
    // empty.
    options.close_stdin = true;
    result = run_process({BATCH, "-s", "1", "-n", "2", "-"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "nullrich-batch: DATA -: standard input is closed; nothing to read\n");
}

// -j sets the threads of the exact distribution too, but no more start than
// there are cores: the limit leaves room for a stack a core (about 8.4 MB
// each), and 1,024 stacks would need over 8 GB.
TEST(Batch, ExactStartsNoMoreThreadsThanCores) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    // The limit grows with the cores so that the test holds on machines of any size. With 8 cores
    // it is 150 + 80 = 230 MB, of which eight stacks take about 67 MB; a thread for each of the
    // 1,024 asked would go far beyond it.
    const long cores = nullrich::available_cores();
    Batch batch(",a,b,c\ns1,3,1,0\ns2,0,2,4\n",
                {"-q", "-n", "0", "--exact", "-j", "1024", "--report", "r.csv", "data.txt"}, (150 + 10 * cores) * 1024);
    EXPECT_EQ(batch.result.status, 0);
    EXPECT_EQ(batch.result.err, "");
    EXPECT_TRUE(batch.file("r.csv").starts_with("column,type,size,observed,")) << batch.file("r.csv");
}

TEST(Batch, FailedRunKeepsTheExistingOutput) {
    TempFolder folder;
    write_file(folder / "data.txt", FOUR_SAMPLES);
    // The old file has to be there before the program starts, which is why this test does not use
    // Batch. The rows themselves could be written; it is the summary that fails on /dev/full. The
    // old text survives only if out.txt is not replaced until the other outputs have succeeded.
    write_file(folder / "out.txt", "previous results\n");
    ProcessOptions options;
    options.working_folder = folder.path;
    const ProcessResult result =
        run_process({BATCH, "-s", "1", "-o", "out.txt", "--summary", "/dev/full", "data.txt"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(read_file(folder / "out.txt") == "previous results\n");
}

}  // namespace

namespace {

// Runs nullrich-batch with standard error on a terminal; returns what the
// terminal showed.
std::string run_with_terminal_stderr(std::vector<std::string> arguments) {
    // Puts the program in front and the data file behind, so callers pass the options alone. They
    // should send the rows to a file with -o, so that what is returned holds just the messages and
    // the progress bar.
    TempFolder folder;
    write_file(folder / "data.txt", FOUR_SAMPLES);
    arguments.insert(arguments.begin(), BATCH);
    arguments.push_back("data.txt");
    return run_on_a_terminal(arguments, folder.path, false);
}

TEST(Batch, ProgressBarOnlyOnATerminal) {
    const std::string shown = run_with_terminal_stderr({"-s", "9", "-n", "20000", "-o", "out.txt"});
    // The terminal turns each line break into a carriage return and a line break, hence \r\n here
    // where the tests without a terminal expect \n.
    EXPECT_TRUE(shown.starts_with("seed: 9\r\nmethod: shuffle\r\n")) << shown;
    EXPECT_NE(shown.find("20000/20000 passes"), std::string::npos) << shown;
    EXPECT_NE(shown.find("passes/s"), std::string::npos);
    EXPECT_NE(shown.find("0:00:00 left"), std::string::npos);
    // With -q the bar is gone but the seed and method lines remain. The comparison is for
    // equality, so a single leftover control character from the bar would fail it.
    EXPECT_EQ(run_with_terminal_stderr({"-q", "-s", "9", "-n", "20000", "-o", "out.txt"}),
              "seed: 9\r\nmethod: shuffle\r\n");
    // Not a terminal: the process tests above see only the seed line.
}

}  // namespace

namespace {

// On a census whose every column the exact method answers in a fraction of
// the passes' time, standard error says so before the run, word for word
// as the library's plan has it (tested there); the run then goes on, and an
// interrupt ends it with nothing written.
TEST(Batch, SaysBeforeALongRunOnACensusThatTheExactMethodIsEnough) {
    const CountTable table = census_counts_table();
    TempFolder folder;
    std::string groups;
    // The call also fills groups, so it has to come before the line that writes that text to
    // habitats.csv.
    write_file(folder / "census.csv", census_counts_csv(table, groups));
    write_file(folder / "habitats.csv", groups);
    // These options must describe the same run as the command line below: two threads, seed -5, a
    // report, and 10,000 passes, which the command leaves to the default. If the two drift apart,
    // the plan made here may choose another method or word its warning differently.
    RunOptions options;
    options.passes = 10000;
    options.report = true;
    options.threads = 2;
    options.seed = -5;
    const RunPlan plan = plan_run(Analysis(community_from_counts(table)), options);
    ASSERT_EQ(plan.warnings.size(), 1u);
    ASSERT_TRUE(plan.warnings[0].starts_with("the exact method answers every column of this table"))
        << plan.warnings[0];
    const std::string expected = "seed: -5\nmethod: " + std::string(null_method_name(plan.method)) +
                                 "\nnullrich-batch: warning: " + plan.warnings[0] + "\n";
    RunningProcess process = start_process(
        {BATCH, "-q", "-j", "2", "-s", "-5", "--groups", "habitats.csv", "--report", "r.csv", "census.csv"},
        folder.path);
    // Reading up to the expected text makes sure that the interrupt is sent only after the warning
    // has appeared, which proves that it comes before the end of the run. The run must still be
    // going at that point, or the status would not be that of an interrupt.
    const std::string said = read_until(process, expected);
    kill(process.pid, SIGINT);
    std::string rest;
    // Collects what was written after the warning and waits for the process to end. Nothing more
    // may appear, so an interrupt adds no message of its own.
    const int status = finish_process(process, rest);
    EXPECT_EQ(said, expected);
    EXPECT_EQ(rest, "");
    // An interrupt is reported as 128 plus the signal's number, as shells do: 128 + 2 = 130.
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_FALSE(std::filesystem::exists(folder / "r.csv"));
}

}  // namespace
