// BIOM files through nullrich-batch and the library: files written by
// biom-format give the same report, rows and distribution as the same table
// in CSV, byte for byte; malformed files are refused naming the file and the
// cause, and leave every output untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "biom_hdf5.h"
#include "csv_text.h"
#include "nullrich/community.h"
#include "nullrich/error.h"
#include "process_runner.h"

namespace {

// The build passes both macros in as string literals. FIXTURE_SCRIPT depends on that, because the
// compiler joins the macro's literal and the file name into one.
const std::string BATCH = NULLRICH_BATCH_EXE;
const std::string FIXTURE_SCRIPT = NULLRICH_TEST_DATA "/biom_fixtures.py";
// Site s5 is left out on purpose of the comparison: the census has five sites, so runs with these
// groups also cover a site that belongs to no group.
const std::string GROUPS = "site,habitat\ns1,north\ns2,north\ns3,south\ns4,south\n";

// A Python that has biom-format and h5py (Debian's, whatever python3 comes
// first on the PATH), or "".
std::string biom_python() {
    // The first interpreter that can import both modules wins, with the one on the PATH tried
    // before /usr/bin. The exit status is the whole answer, so the command's output is thrown
    // away.
    for (const std::string python : {"python3", "/usr/bin/python3"})
        if (std::system((python + " -c 'import biom, h5py' >/dev/null 2>&1").c_str()) == 0) return python;
    // An empty string is the signal for SetUpTestSuite to record a reason for skipping instead of
    // running the script.
    return "";
}

// The files of tests/data/biom_fixtures.py, written once for all tests.
class BiomFiles : public testing::Test {
protected:
    // GoogleTest calls this once per test suite, so it runs for BiomFiles and again for the
    // derived BiomRefusals, each time with a new folder. It only records why the fixtures are
    // unavailable; SetUp then turns that reason into a skip for each test.
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        const std::string python = biom_python();
        // Without a usable interpreter the folder stays empty, groups.csv included. That is
        // harmless only because the recorded reason stops every test body from running.
        if (python.empty()) {
            skip_reason_ = "no python3 with biom-format and h5py (Debian: python3-biom-format python3-h5py)";
            return;
        }
        // The script takes the folder as its one argument and puts its files there, where the
        // tests find them by bare name. A non-zero status skips the tests, so a broken script
        // shows up as skips rather than failures.
        if (std::system((python + " " + FIXTURE_SCRIPT + " " + folder_->path).c_str()) != 0)
            skip_reason_ = "biom_fixtures.py failed";
        write_file(*folder_ / "groups.csv", GROUPS);
    }
    // The suite owns the folder through a raw static pointer. Setting it to null after the delete
    // keeps the next suite from seeing a dangling pointer before its own set-up replaces it.
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    // A skip raised here keeps the test body from running at all. The bodies rely on this, since
    // they read the fixture files without checking that they exist.
    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    }
    // Gives the full path, for files the test process opens itself or passes as --groups. Data
    // files go to the program by bare name, because its working folder is the fixture folder and
    // its messages repeat the name it was given.
    static std::string path(const std::string& name) { return *folder_ / name; }

    static TempFolder* folder_;
    static std::string skip_reason_;
};

TempFolder* BiomFiles::folder_ = nullptr;
std::string BiomFiles::skip_reason_;

// Everything one run leaves behind, held as text so that it outlives the temporary folder the
// files were written in.
struct Outputs {
    ProcessResult result;
    std::string report, rows, distribution;
};

// A run with every output the BIOM and CSV readers must agree on.
Outputs run_batch(const std::string& folder, const std::string& data, const std::string& groups,
                  const std::string& stdin_text = "", const std::vector<std::string>& more = {}) {
    // Each run writes to a folder of its own, so a run that fails to write a file cannot be
    // credited with the file of an earlier run.
    TempFolder out;
    // These arguments are the same for every format. With the data and groups also equal, a
    // difference in the outputs can only come from how the input was read.
    std::vector<std::string> arguments = {BATCH,
                                          "-s",
                                          "11",
                                          "-n",
                                          "400",
                                          "--exact",
                                          "--report",
                                          out / "r.csv",
                                          "-o",
                                          out / "rows.txt",
                                          "--distribution",
                                          out / "d.csv"};
    // An empty name means that no --groups option is given at all, which is how the runs without
    // groups and the runs with --group-column are made.
    if (!groups.empty()) arguments.insert(arguments.end(), {"--groups", groups});
    arguments.insert(arguments.end(), more.begin(), more.end());
    // The data operand goes last, after the caller's extra options. It may be "-", in which case
    // the table comes from stdin_text.
    arguments.push_back(data);
    ProcessOptions options;
    options.working_folder = folder;
    options.stdin_text = stdin_text;
    Outputs outputs;
    outputs.result = run_process(arguments, options);
    // The files must be read before returning, since the folder object is destroyed at the end of
    // this function.
    outputs.report = read_file(out / "r.csv");
    outputs.rows = read_file(out / "rows.txt");
    outputs.distribution = read_file(out / "d.csv");
    return outputs;
}

// Standard error without the reader's notes of skipped metadata, which differ by format.
std::string without_notes(const std::string& err) {
    std::string kept;
    size_t start = 0;
    while (start < err.size()) {
        // The end of the text counts as the end of a line. For "ab\ncd" the first pass finds the
        // newline at 2 and ends at 3; the second finds none, so the minimum is 4 and the line ends
        // at 5. Empty text never enters the loop, so size() - 1 cannot wrap around.
        const size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string line = err.substr(start, end - start);
        // All three marks must be present, so any other note or warning stays and is compared with
        // the CSV run. A note ending in "is skipped" without the colon, as --group-column
        // produces, does not match and is kept.
        const bool metadata_note = line.starts_with("nullrich-batch: note: ") &&
                                   line.find(" metadata (") != std::string::npos &&
                                   line.find(") is skipped: ") != std::string::npos;
        if (!metadata_note) kept += line;
        start = end;
    }
    return kept;
}

// The CSV run is the reference and must succeed, or the comparison means nothing. The ASSERT
// returns from this helper only: the calling test goes on to its next comparison.
void expect_same_outputs(const Outputs& biom, const Outputs& csv, const std::string& label) {
    ASSERT_EQ(csv.result.status, 0) << csv.result.err;
    EXPECT_EQ(biom.result.status, 0) << label << ": " << biom.result.err;
    // Only the BIOM side is filtered. Any metadata note in the CSV run would therefore count as a
    // difference.
    EXPECT_EQ(without_notes(biom.result.err), csv.result.err) << label;
    EXPECT_EQ(biom.result.out, csv.result.out) << label;
    // Two empty reports would also be equal, so the reference has to contain something before
    // equality proves anything.
    EXPECT_FALSE(csv.report.empty());
    // Comparing inside EXPECT_TRUE makes a mismatch print the label alone, not the full text of
    // both files.
    EXPECT_TRUE(biom.report == csv.report) << label;
    EXPECT_TRUE(biom.rows == csv.rows) << label;
    EXPECT_TRUE(biom.distribution == csv.distribution) << label;
}

// A build without HDF5 says so, and still reads BIOM 1.0.
TEST_F(BiomFiles, Hdf5RefusedByABuildWithoutIt) {
    // The reverse of the guard in the HDF5 tests: the refusal can only be seen in a build that
    // lacks the library.
    if (nullrich::hdf5_available()) GTEST_SKIP() << "this build reads HDF5";
    ProcessOptions options;
    options.working_folder = folder_->path;
    const ProcessResult result = run_process({BATCH, "-n", "10", "census.biom"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "nullrich-batch: census.biom: an HDF5 file (BIOM 2.1), and this build of nullrich lacks HDF5 "
              "(Debian: libhdf5-dev); convert it with `biom convert --to-json` or `--to-tsv`\n");
    // The same census in JSON must still go all the way through, which shows that the refusal
    // depends on the container format and not on BIOM as such.
    expect_same_outputs(run_batch(folder_->path, "census_sparse.json", path("groups.csv")),
                        run_batch(folder_->path, "census.csv", path("groups.csv")), "census_sparse.json");
}

// Totals beyond 2^31: a sample of 2.4e9 reads in a table of 3e9, and the
// census with every cell 3e8 (3.6e9 in all), each as the same table in CSV.
TEST_F(BiomFiles, TotalsBeyondInt32AsInCsv) {
    expect_same_outputs(run_batch(folder_->path, "wide.biom", ""), run_batch(folder_->path, "wide.csv", ""),
                        "wide.biom");
    // Each cell fits in 32 bits; only the sums do not. Twelve cells of 3e8 make 3.6e9, above
    // 2147483647, so a reader that added in 32 bits would go wrong here.
    write_file(*folder_ / "beyond_int32.csv",
               ",Acer rubrum,Betula,Carya,Fagus,Quercus\n"
               "s1,300000000,0,300000000,0,300000000\ns2,0,300000000,0,300000000,0\n"
               "s3,300000000,300000000,300000000,0,300000000\ns4,0,0,0,300000000,0\ns5,300000000,300000000,0,0,0\n");
    const Outputs csv = run_batch(folder_->path, "beyond_int32.csv", path("groups.csv"));
    // Checks the reference itself, since both formats could overflow alike and still agree. North
    // is s1 + s2 = 9e8 + 6e8 and south is s3 + s4 = 12e8 + 3e8, so each group holds 1500000000.
    EXPECT_NE(csv.report.find(",group,1500000000,"), std::string::npos) << csv.report;
    expect_same_outputs(run_batch(folder_->path, "beyond_int32.biom", path("groups.csv")), csv, "beyond_int32.biom");
}

TEST_F(BiomFiles, SameOutputsAsTheTableInCsv) {
    if (!nullrich::hdf5_available()) GTEST_SKIP() << "this build lacks HDF5";
    const std::string groups = path("groups.csv");
    // One CSV run serves as the reference for the HDF5 file, both JSON layouts and standard input.
    const Outputs csv = run_batch(folder_->path, "census.csv", groups);
    for (const std::string name : {"census.biom", "census_sparse.json", "census_dense.json"})
        expect_same_outputs(run_batch(folder_->path, name, groups), csv, name);
    // Told by content, from standard input too, whatever the name says.
    expect_same_outputs(run_batch(folder_->path, "-", groups, read_file(path("census.biom"))), csv, "stdin");
    // 60 samples x 400 taxa, 8% of cells stored, taxa absent, a site in no group.
    expect_same_outputs(run_batch(folder_->path, "random.biom", "random_groups.csv"),
                        run_batch(folder_->path, "random.csv", "random_groups.csv"), "random.biom");
}

TEST_F(BiomFiles, MetadataIsSkippedWithANote) {
    if (!nullrich::hdf5_available()) GTEST_SKIP() << "this build lacks HDF5";
    for (const std::string name : {"census.biom", "census_sparse.json"}) {
        const Outputs biom = run_batch(folder_->path, name, "");
        // The note must be the first thing on standard error, with the same words for HDF5 and
        // JSON. Only the start is compared, so later messages are allowed.
        EXPECT_TRUE(biom.result.err.starts_with("nullrich-batch: note: " + name +
                                                ": observation metadata (\"taxonomy\") is skipped: the test needs "
                                                "only the counts\n"))
            << biom.result.err;
    }
}

// --group-column takes the groups from a BIOM file's sample metadata, or
// from a QIIME 2 metadata file beside a table: the same outputs as the
// two-column groups file, and a note of what was taken and skipped.
TEST_F(BiomFiles, GroupsFromSampleMetadata) {
    if (!nullrich::hdf5_available()) GTEST_SKIP() << "this build lacks HDF5";
    const Outputs csv = run_batch(folder_->path, "census.csv", path("groups.csv"));
    const std::vector<std::string> habitat = {"--group-column", "habitat"};
    for (const std::string name : {"census_meta.biom", "census_meta.json"}) {
        // Not const, because the note is cut out of the error text below before the outputs are
        // compared.
        Outputs biom = run_batch(folder_->path, name, "", "", habitat);
        EXPECT_TRUE(biom.result.err.starts_with(
            "nullrich-batch: note: " + name +
            ": groups come from sample metadata \"habitat\"; the other sample metadata (\"barcode\", \"depth\") is "
            "skipped\n"))
            << biom.result.err;
        // Drops the first line, already checked above. without_notes would keep it, as it has no
        // colon after "is skipped", and the CSV run with a groups file has no such line.
        biom.result.err = biom.result.err.substr(biom.result.err.find('\n') + 1);
        expect_same_outputs(biom, csv, name);
    }
    // Here the table is the plain CSV and the groups come from a wider metadata table, with
    // --groups naming the file and --group-column choosing the column in it.
    Outputs metadata = run_batch(folder_->path, "census.csv", "census_meta.tsv", "", habitat);
    EXPECT_TRUE(
        metadata.result.err.starts_with("nullrich-batch: note: census_meta.tsv: groups from column "
                                        "\"habitat\", sites from column \"#SampleID\"; the other columns "
                                        "are not read\n"))
        << metadata.result.err;
    metadata.result.err = metadata.result.err.substr(metadata.result.err.find('\n') + 1);
    expect_same_outputs(metadata, csv, "census_meta.tsv");
    // Numbers name groups by their shortest exact text, alike in both formats.
    const std::vector<std::string> depth = {"--group-column", "depth"};
    const Outputs hdf5 = run_batch(folder_->path, "census_meta.biom", "", "", depth);
    const Outputs json = run_batch(folder_->path, "census_meta.json", "", "", depth);
    // An ASSERT, because two failed runs could have equal reports and the check below would then
    // say nothing about the labels.
    ASSERT_EQ(hdf5.result.status, 0) << hdf5.result.err;
    EXPECT_TRUE(hdf5.report == json.report);
    // The leading newline ties each label to the start of a report line, so "7" cannot be found at
    // the end of a longer label. Whole numbers must appear without a decimal part.
    for (const std::string group : {"\n2.5,group,", "\n7,group,", "\n11,group,"})
        EXPECT_NE(hdf5.report.find(group), std::string::npos) << group;
}

TEST_F(BiomFiles, SampleMetadataThatIsNotThereIsRefused) {
    if (!nullrich::hdf5_available()) GTEST_SKIP() << "this build lacks HDF5";
    struct Case {
        std::string data, column, err;
    };
    // Three different causes are kept apart: metadata exists but not under that name, in which
    // case the names present are listed; the samples have no metadata; or the data is a text
    // table, where the option needs --groups as well.
    const Case cases[] = {
        {"census_meta.biom", "colour",
         "census_meta.biom: no sample has the metadata \"colour\"; the samples have \"barcode\", \"depth\", "
         "\"habitat\""},
        {"census_meta.json", "colour",
         "census_meta.json: no sample has the metadata \"colour\"; the samples have \"barcode\", \"depth\", "
         "\"habitat\""},
        {"census.biom", "habitat",
         "census.biom: the samples carry no metadata, so none named \"habitat\" to take the groups from"},
        {"census_sparse.json", "habitat",
         "census_sparse.json: the samples carry no metadata, so none named \"habitat\" to take the groups from"},
        {"census.csv", "habitat",
         "census.csv: --group-column names a column of --groups FILE (a sample metadata table), or a BIOM file's "
         "sample metadata; this is a text table: give --groups FILE too"},
    };
    ProcessOptions options;
    options.working_folder = folder_->path;
    for (const Case& c : cases) {
        // "r.csv" is relative, so a report would land in the fixture folder, which is the
        // program's working folder.
        const ProcessResult result =
            run_process({BATCH, "-n", "10", "--report", "r.csv", "--group-column", c.column, c.data}, options);
        EXPECT_EQ(result.status, 1) << c.data;
        EXPECT_EQ(result.err, "nullrich-batch: " + c.err + "\n");
    }
    // Checked once for all the cases. run_batch writes its own r.csv to a separate folder, so a
    // file here could only come from one of these refused runs.
    EXPECT_FALSE(std::filesystem::exists(*folder_ / "r.csv"));
}

// The library's read_biom gives the data set that the CSV reader gives.
TEST_F(BiomFiles, ReadBiomGivesTheDataSetOfTheCsv) {
    if (!nullrich::hdf5_available()) GTEST_SKIP() << "this build lacks HDF5";
    nullrich::ReadOptions options;
    nullrich::ReadMessages csv_messages, biom_messages;
    const std::string groups = read_file(path("random_groups.csv"));
    // read_community is given a name for its messages and the text itself, while read_biom below
    // is given a path and opens the file. Both take the same groups text by pointer.
    const nullrich::CommunityData csv =
        nullrich::read_community("random.csv", read_file(path("random.csv")), options, csv_messages, &groups);
    const nullrich::CommunityData biom = nullrich::read_biom(path("random.biom"), options, biom_messages, &groups);
    // The vectors are compared with their order, so samples, species and groups must come out in
    // the same sequence in both formats, not merely as the same sets.
    EXPECT_EQ(biom.sample_names, csv.sample_names);
    EXPECT_EQ(biom.sample_sizes, csv.sample_sizes);
    EXPECT_EQ(biom.species_names, csv.species_names);
    EXPECT_EQ(biom.species_abundances, csv.species_abundances);
    EXPECT_EQ(biom.group_names, csv.group_names);
    EXPECT_EQ(biom.group_of_sample, csv.group_of_sample);
    EXPECT_EQ(biom.observed_richness, csv.observed_richness);
    EXPECT_EQ(biom.sample_total, csv.sample_total);
    EXPECT_EQ(nullrich::community_problem(biom), "");
    try {
        // A valid CSV must be refused here, because read_biom takes BIOM only and does not fall
        // back to the text reader. The message carries the full path, as that is the name it was
        // called with.
        nullrich::read_biom(path("census.csv"), options, biom_messages);
        FAIL() << "a CSV read as BIOM";
    } catch (const nullrich::Error& error) {
        EXPECT_EQ(error.code(), nullrich::ErrorCode::invalid_data);
        EXPECT_EQ(std::string(error.what()),
                  path("census.csv") +
                      ": not a BIOM file (neither HDF5 nor JSON that names \"Biological Observation Matrix 1.0\")");
    }
}

struct Refusal {
    const char* name;  // a file of biom_fixtures.py
    const char* err;   // after "nullrich-batch: NAME: "
};

// GoogleTest finds this overload through the parameter's namespace and uses it to print the case.
// Without it, failures and test listings would show the raw bytes of the struct.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

// BiomFiles is already a testing::Test, so only the parameter interface is added. The fixture
// folder and the skipping in SetUp are inherited.
class BiomRefusals : public BiomFiles, public testing::WithParamInterface<Refusal> {};

TEST_P(BiomRefusals, FileCauseAndOutputsUntouched) {
    if (!nullrich::hdf5_available()) GTEST_SKIP() << "this build lacks HDF5";
    const Refusal& c = GetParam();
    TempFolder out;
    // Both outputs start with known text, so a refused run that truncates, replaces or deletes one
    // of them is caught by the comparisons at the end.
    write_file(out / "report.csv", "kept\n");
    write_file(out / "rows.txt", "kept too\n");
    ProcessOptions options;
    options.working_folder = folder_->path;
    const ProcessResult result =
        run_process({BATCH, "-s", "1", "-o", out / "rows.txt", "--report", out / "report.csv", c.name}, options);
    EXPECT_EQ(result.status, 1);
    // The whole of standard error is compared, so a refusal must be exactly one line, with no
    // notes before it.
    EXPECT_EQ(result.err, "nullrich-batch: " + std::string(c.name) + ": " + c.err + "\n");
    EXPECT_EQ(read_file(out / "report.csv"), "kept\n");
    EXPECT_EQ(read_file(out / "rows.txt"), "kept too\n");
}

// Most cases break one rule of the compressed row layout. indptr has one entry more than there are
// observations, so its 6 entries fit 5 observations and not 4. It must not decrease, and its last
// entry must equal the length of indices and of data: 13 against 12 is refused. Each sample index
// must be below the sample count, so 5 is refused where there are five samples.
INSTANTIATE_TEST_SUITE_P(
    Hdf5, BiomRefusals,
    testing::Values(
        Refusal{"bad_indptr_decreasing.biom", "observation/matrix/indptr decreases at entry 3 (3 then 2)"},
        Refusal{"bad_indptr_past_end.biom",
                "observation/matrix/indices has 12 entries where observation/matrix/indptr ends at 13"},
        Refusal{"bad_index_out_of_range.biom",
                "observation \"Acer rubrum\": sample index 5 (entry 3 of "
                "observation/matrix/indices) is not one of 0 to 4"},
        Refusal{"bad_fraction.biom", "observation \"Acer rubrum\", sample \"s5\": count is not a whole number: 1.5"},
        Refusal{"bad_negative.biom", "observation \"Acer rubrum\", sample \"s5\": count is negative: -1"},
        Refusal{"bad_nan.biom", "observation \"Acer rubrum\", sample \"s5\": count is missing"},
        Refusal{"bad_data_strings.biom", "observation/matrix/data does not hold numbers"},
        Refusal{"bad_indices_floats.biom", "observation/matrix/indices does not hold integers"},
        Refusal{"bad_duplicate_cell.biom", "observation \"Acer rubrum\", sample \"s1\": the cell is given twice"},
        Refusal{"bad_duplicate_sample.biom",
                "site \"s2\" is also site 2: site 3 repeats the name (BIOM's samples are the sites, its observations "
                "the species)"},
        Refusal{"bad_ids_short.biom", "observation/matrix/indptr has 6 entries for 4 observations (expected one more)"},
        Refusal{"bad_data_short.biom",
                "observation/matrix/data has 11 entries where observation/matrix/indptr ends at 12"},
        Refusal{"bad_no_indices.biom", "the dataset observation/matrix/indices is missing"},
        Refusal{"bad_no_matrix.biom", "the dataset observation/matrix/indptr is missing"},
        Refusal{"bad_ids_2d.biom", "sample/ids is not a list"},
        Refusal{"bad_version_1.biom",
                "BIOM format version 1.0 is not read here (version 2.x in HDF5, 1.0 in JSON are)"},
        Refusal{"bad_not_biom.biom", "an HDF5 file without BIOM's format-version: not a BIOM 2 file"},
        Refusal{"bad_truncated.biom", "not a readable HDF5 file (unable to open file)"}),
    [](const testing::TestParamInfo<Refusal>& info) {
        // Test names may hold only letters, digits and underscores, so the dot has to go. The cut
        // drops "bad_" (4 characters) and ".biom" (5): "bad_nan.biom" has 12, so 3 remain from
        // position 4, giving "nan". A new file name must follow the same pattern.
        std::string name = info.param.name;
        return name.substr(4, name.size() - 9);
    });

// ---- BIOM 1.0 (JSON), written here: no Python needed.

// A sparse BIOM 1.0 file of 2 observations x 3 samples with the given fields.
std::string biom_json(const std::string& data, const std::string& shape = "[2, 3]",
                      const std::string& matrix_type = "\"sparse\"", const std::string& element_type = "\"int\"",
                      const std::string& rows = R"([{"id": "o1", "metadata": null}, {"id": "o2", "metadata": null}])") {
    // The arguments are spliced in as raw JSON, unchecked, which is how the cases build broken
    // files; strings must bring their own quotes. Passing [], "data": [] as the data even adds a
    // second key. The columns are fixed at a, b and c, and only b has metadata, so any other
    // column count in the shape disagrees with them.
    return R"({"id": "t", "format": "Biological Observation Matrix 1.0.0", "matrix_type": )" + matrix_type +
           R"(, "matrix_element_type": )" + element_type + R"(, "shape": )" + shape + R"(, "data": )" + data +
           R"(, "rows": )" + rows +
           R"(, "columns": [{"id": "a", "metadata": null}, {"id": "b", "metadata": {"env": "x"}},
           {"id": "c", "metadata": null}]})";
}

// `observations` rows of one cell of 2147483647 each, in samples a, b, c in
// turn: 32 of them stay within TOTAL_LIMIT, 33 pass it in sample "c".
std::string full_cells_json(int observations) {
    std::string rows = "[", data = "[";
    // 32 cells of 2147483647 make 68719476704, just within the limit of 68719476735; a 33rd makes
    // 70866960351. That last cell has index 32, and 32 % 3 = 2 puts it in sample "c", the one the
    // message names.
    for (int i = 0; i < observations; ++i) {
        rows += std::string(i > 0 ? ", " : "") + R"({"id": "o)" + std::to_string(i) + R"(", "metadata": null})";
        data +=
            std::string(i > 0 ? ", " : "") + "[" + std::to_string(i) + ", " + std::to_string(i % 3) + ", 2147483647]";
    }
    return biom_json(data + "]", "[" + std::to_string(observations) + ", 3]", "\"sparse\"", "\"int\"", rows + "]");
}

// The text is a std::string because the helpers above build it when the tests are registered. The
// other two fields point to literals, which live as long as the program.
struct JsonCase {
    const char* name;
    std::string text;
    std::string err;  // after "t.json: "; "" for accepted
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

class BiomJson : public testing::TestWithParam<JsonCase> {};

TEST_P(BiomJson, RefusedWithFileAndCause) {
    const JsonCase& c = GetParam();
    nullrich::ReadMessages messages;
    try {
        // The default options and the plain name "t.json" are used, and this same call also reads
        // CSV text: the content decides which reader takes it.
        const nullrich::CommunityData data = nullrich::read_community("t.json", c.text, {}, messages);
        // Reached only if nothing was thrown, so it fails for a case that expected a refusal. The
        // other way round, a good case that throws fails in the handler, where its empty err
        // cannot match the real message.
        EXPECT_EQ(c.err, "") << "accepted";
        EXPECT_EQ(nullrich::community_problem(data), "");
    } catch (const nullrich::Error& error) {
        EXPECT_EQ(error.code(), nullrich::ErrorCode::invalid_data);
        EXPECT_EQ(std::string(error.what()), "t.json: " + c.err);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Json, BiomJson,
    testing::Values(
        JsonCase{"good_sparse", biom_json("[[0, 0, 3], [1, 2, 4.0], [0, 1, 0]]"), ""},
        JsonCase{"good_dense", biom_json("[[3, 0, 0], [0, 0, 4]]", "[2, 3]", "\"dense\"", "\"float\""), ""},
        JsonCase{"cut_short", biom_json("[[0, 0, 3]").substr(0, 60),
                 "not valid JSON: parse error at line 1, column 61: syntax error while parsing object key - "
                 "unexpected end of input; expected string literal"},
        JsonCase{"fraction", biom_json("[[0, 0, 3], [1, 2, 2.5]]"),
                 "data entry 2: observation \"o2\", sample \"c\": count is not a whole number: 2.5"},
        JsonCase{"negative", biom_json("[[0, 1, -3]]"),
                 "data entry 1: observation \"o1\", sample \"b\": count is negative: -3"},
        JsonCase{"beyond_int32", biom_json("[[0, 1, 3e9]]"),
                 "data entry 1: observation \"o1\", sample \"b\": count is out of range: 3000000000"},
        JsonCase{"total_at_limit", full_cells_json(32), ""},
        JsonCase{"total_beyond_limit", full_cells_json(33),
                 "sample \"c\": the counts add up to more than 68719476735, the most individuals a data set may "
                 "hold"},
        JsonCase{"string_count", biom_json(R"([[0, 1, "3"]])"),
                 "data entry 1: observation \"o1\", sample \"b\": count is not a number: \"3\""},
        JsonCase{"column_out_of_range", biom_json("[[0, 3, 1]]"),
                 "data entry 1: the column index 3 is not one of 0 to 2"},
        JsonCase{"fractional_index", biom_json("[[0.5, 1, 1]]"),
                 "data entry 1: the row index 0.5 is not one of 0 to 1"},
        JsonCase{"not_a_triple", biom_json("[[0, 1]]"), "data entry 1 is not [row, column, value]: [0,1]"},
        JsonCase{"entry_not_a_list", biom_json("[[0, 1, 1], 7]"), "data entry 2 is not a list: 7"},
        JsonCase{"data_not_a_list", biom_json("{\"0\": 1}"), "\"data\" is not a list"},
        JsonCase{"cell_twice", biom_json("[[1, 2, 1], [1, 2, 1]]"),
                 "observation \"o2\", sample \"c\": the cell is given twice"},
        JsonCase{"dense_row_short", biom_json("[[3, 0, 0], [0, 4]]", "[2, 3]", "\"dense\""),
                 "data entry 2 has 2 values where \"shape\" says 3"},
        JsonCase{"dense_rows_missing", biom_json("[[3, 0, 0]]", "[2, 3]", "\"dense\""),
                 "\"data\" has 1 rows where \"shape\" says 2"},
        JsonCase{"shape_disagrees", biom_json("[]", "[3, 3]"), "\"rows\" has 2 items where \"shape\" says 3"},
        JsonCase{"shape_not_counts", biom_json("[]", "[2, -3]"), "\"shape\" is not two counts: [2,-3]"},
        JsonCase{"unicode_cells", biom_json("[]", "[2, 3]", "\"sparse\"", "\"unicode\""),
                 "\"matrix_element_type\" is \"unicode\", not \"int\" or \"float\": the cells must be counts"},
        JsonCase{"unknown_matrix_type", biom_json("[]", "[2, 3]", "\"csr\""),
                 "\"matrix_type\" is \"csr\", not \"sparse\" or \"dense\""},
        JsonCase{"row_without_id", biom_json("[]", "[2, 3]", "\"sparse\"", "\"int\"", R"([{"id": "o1"}, {}])"),
                 "item 2 of \"rows\" has no \"id\" string"},
        JsonCase{"repeated_observation",
                 biom_json("[]", "[2, 3]", "\"sparse\"", "\"int\"", R"([{"id": "o1"}, {"id": "o1"}])"),
                 "the table names species \"o1\" twice (species 1 and 2) (BIOM's samples are the sites, its "
                 "observations the species)"},
        JsonCase{"data_twice", biom_json("[], \"data\": []"), "the key \"data\" is given twice"},
        // The reader's own message for a number beyond a double has no place: it is found.
        JsonCase{"number_beyond_a_double", "{\n  " + biom_json("[[0, 0, 3],\n [1, 2, 1e400]]").substr(1),
                 "not valid JSON: number overflow parsing '1e400' at line 3, column 9"},
        JsonCase{"no_data", R"({"format": "Biological Observation Matrix 1.0.0", "matrix_type": "sparse",
            "matrix_element_type": "int", "shape": [0, 0], "rows": [], "columns": []})",
                 "the field \"data\" is missing"}),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// A JSON file's data set, and its note of the sample metadata it skipped.
TEST(BiomJsonData, MarginsRichnessAndNotes) {
    nullrich::ReadMessages messages;
    const nullrich::CommunityData data =
        nullrich::read_community("t.json", biom_json("[[0, 0, 3], [1, 2, 4.0], [0, 1, 0], [1, 0, 2]]"), {}, messages);
    EXPECT_EQ(data.sample_names, (std::vector<std::string>{"a", "b", "c"}));
    // Sample a has 3 + 2 = 5, b has only a stored zero and c has 4. By species, o1 has 3 and o2
    // has 4 + 2 = 6. The stored zero adds nothing to the richness of b, and b stays in the data
    // set with size 0.
    EXPECT_EQ(data.sample_sizes, (std::vector<int64_t>{5, 0, 4}));
    EXPECT_EQ(data.species_names, (std::vector<std::string>{"o1", "o2"}));
    EXPECT_EQ(data.species_abundances, (std::vector<int64_t>{3, 6}));
    EXPECT_EQ(data.observed_richness, (std::vector<int32_t>{2, 0, 1}));
    EXPECT_EQ(messages.notes, (std::vector<std::string>{"t.json: sample metadata (\"env\") is skipped: give "
                                                        "--group-column NAME to group the sites by one of them"}));
    // A group column from the metadata: a missing value is no group, a list is refused.
    nullrich::ReadOptions env;
    env.group_column = "env";
    nullrich::ReadMessages grouped_messages;
    const nullrich::CommunityData grouped =
        nullrich::read_community("t.json", biom_json("[[0, 0, 3]]"), env, grouped_messages);
    EXPECT_EQ(grouped.group_names, (std::vector<std::string>{"x"}));
    // Only b has the label. Samples a and c get 1, the number of groups, which is one past the
    // last valid index and marks a sample in no group.
    EXPECT_EQ(grouped.group_of_sample, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(grouped_messages.notes, (std::vector<std::string>{"t.json: groups come from sample metadata \"env\""}));
    std::string listed = biom_json("[[0, 0, 3]]");
    // The quoted x occurs once in the file, as the value of "env", so this turns b's label into a
    // list and leaves everything else valid.
    listed.replace(listed.find("\"x\""), 3, "[\"x\", 1]");
    try {
        nullrich::read_community("t.json", listed, env, messages);
        // Records the failure without leaving the test, so the number labels below are still
        // checked.
        ADD_FAILURE() << "a list taken for a label";
    } catch (const nullrich::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "t.json: sample \"b\": its metadata \"env\" is a list, not one label: [\"x\",1]");
    }
    // Numbers as labels: each double's shortest text that reads back as it,
    // as Python's repr and pandas' to_csv write it; -0 is the group of 0.
    std::string numbered = biom_json("[[0, 0, 3]]");
    // Replaces the first match only. A pattern that is not there makes replace throw
    // std::out_of_range, so a change to biom_json that breaks these edits cannot pass unnoticed.
    const auto set_env = [&numbered](const std::string& from, const std::string& to) {
        numbered.replace(numbered.find(from), from.size(), to);
    };
    set_env("\"x\"", "625753.967");
    set_env(R"("id": "a", "metadata": null)", R"("id": "a", "metadata": {"env": 0.05089491050894911})");
    set_env(R"("id": "c", "metadata": null)", R"("id": "c", "metadata": {"env": 2.0})");
    nullrich::ReadMessages numbered_messages;
    const nullrich::CommunityData by_number = nullrich::read_community("t.json", numbered, env, numbered_messages);
    // The groups are in the order of the samples a, b and c, not sorted. The whole number 2.0
    // becomes "2", while the long fraction keeps all its digits.
    EXPECT_EQ(by_number.group_names, (std::vector<std::string>{"0.05089491050894911", "625753.967", "2"}));
    std::string zeros = numbered;
    // The literal lengths 10 and 19 are those of the two numbers being replaced and must change
    // with them.
    zeros.replace(zeros.find("625753.967"), 10, "-0.0");
    zeros.replace(zeros.find("0.05089491050894911"), 19, "0.0");
    const nullrich::CommunityData by_zero = nullrich::read_community("t.json", zeros, env, numbered_messages);
    EXPECT_EQ(by_zero.group_names, (std::vector<std::string>{"0", "2"}));
    // Samples a (0.0) and b (-0.0) share group 0 and c is in group 1. Had the sign been kept,
    // there would be three groups.
    EXPECT_EQ(by_zero.group_of_sample, (std::vector<int32_t>{0, 0, 1}));
    // Options that only a text table takes are refused, not ignored.
    nullrich::ReadOptions species_rows;
    species_rows.species_rows = true;
    EXPECT_THROW(nullrich::read_community("t.json", biom_json("[]"), species_rows, messages), nullrich::Error);
}

// The note of unread sample metadata says where the groups came from, or
// how each face takes them from one of its keys.
TEST(BiomJsonData, UnreadSampleMetadataNoteSaysHowToGroupByIt) {
    // Sample c is not listed, so the groups text is valid without covering every sample of the
    // table.
    const std::string groups_text = "site,group\na,g\nb,g\n";
    // The face decides how the hint is spelt: a command-line option, an R argument or a Python
    // argument. With groups given, the reason names their source instead, again in the words of
    // the face.
    const struct {
        const char* name;
        nullrich::Face face;
        bool groups_file;
        const char* reason;
    } cases[] = {
        {"cli_alone", nullrich::Face::cli, false, "give --group-column NAME to group the sites by one of them"},
        {"r_alone", nullrich::Face::r, false, "give group_column = \"NAME\" to group the sites by one of them"},
        {"python_alone", nullrich::Face::python, false, "give group_column=\"NAME\" to group the sites by one of them"},
        {"cli_groups_file", nullrich::Face::cli, true, "groups come from a groups file"},
        {"python_groups", nullrich::Face::python, true, "groups come from the groups given"},
    };
    for (const auto& c : cases) {
        nullrich::ReadOptions options;
        options.face = c.face;
        nullrich::ReadMessages messages;
        // A null pointer means that no groups were given. The name "g.csv" is passed either way,
        // so the pointer alone must decide which reason appears.
        nullrich::read_community("t.json", biom_json("[[0, 0, 3]]"), options, messages,
                                 c.groups_file ? &groups_text : nullptr, "g.csv");
        EXPECT_EQ(messages.notes,
                  (std::vector<std::string>{std::string("t.json: sample metadata (\"env\") is skipped: ") + c.reason}))
            << c.name;
    }
    // R's labels by sample, from a file on disk.
    TempFolder folder;
    write_file(folder / "t.json", biom_json("[[0, 0, 3]]"));
    for (const bool labelled : {false, true}) {
        nullrich::ReadMessages messages;
        // The labels run parallel to the samples, so a and b are in "g" and the empty label is for
        // c. An empty vector means no labels at all, and then the hint returns. Only the notes
        // matter here, so the data set is dropped.
        nullrich::community_from_biom(folder / "t.json",
                                      labelled ? std::vector<std::string>{"g", "g", ""} : std::vector<std::string>{},
                                      messages, nullrich::Face::r);
        EXPECT_EQ(
            messages.notes,
            (std::vector<std::string>{folder / "t.json" + ": sample metadata (\"env\") is skipped: " +
                                      (labelled ? "groups come from the groups given"
                                                : "give group_column = \"NAME\" to group the sites by one of them")}));
    }
}

}  // namespace
