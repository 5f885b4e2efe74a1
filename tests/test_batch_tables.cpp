// nullrich-batch on community tables, as a process with real files: the rows
// of a table and of its equivalent data file, the report against a counted
// results file, the exact columns and distribution, the figure, and the
// refusals that leave every output untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>

#include "process_runner.h"

namespace {

namespace fs = std::filesystem;
const std::string BATCH = NULLRICH_BATCH_EXE;

// Sites s1..s5 of a small census; groups north = {s1, s2}, south = {s3, s4},
// s5 in none, so the groups are runs and the data file below is the same
// data set.
const std::string TABLE =
    ",Acer rubrum,Betula,Carya,Fagus,Quercus\n"
    "s1,3,0,1,0,2\n"
    "s2,0,4,0,1,0\n"
    "s3,2,2,2,0,1\n"
    "s4,0,0,0,6,0\n"
    "s5,1,1,0,0,0\n";
const std::string GROUPS = "site,habitat\ns1,north\ns2,north\ns3,south\ns4,south\n";
const std::string SAME_AS_DATA_FILE =
    "samples 5\n6 5 7 6 2\ngroups 2\n2 2\nspecies\nAcer_rubrum 6\nBetula 7\nCarya 3\nFagus 7\nQuercus 3\n";
const std::vector<int> OBSERVED = {3, 2, 4, 1, 2, 5, 5};  // s1..s5, north, south

struct BatchRun {
    TempFolder folder;
    ProcessResult result;
    BatchRun(std::vector<std::string> arguments, const std::string& stdin_text = "") {
        write_file(folder / "table.csv", TABLE);
        write_file(folder / "groups.csv", GROUPS);
        write_file(folder / "data.txt", SAME_AS_DATA_FILE);
        arguments.insert(arguments.begin(), BATCH);
        ProcessOptions options;
        options.working_folder = folder.path;
        options.stdin_text = stdin_text;
        result = run_process(arguments, options);
    }
    std::string file(const std::string& name) const { return read_file(folder / name); }
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.push_back("");
    return fields;
}

std::string without_first_line(const std::string& text) {
    return text.substr(text.find('\n') + 1);
}

TEST(Tables, SameRowsAsTheEquivalentDataFile) {
    for (const char* method : {"shuffle", "rejection"}) {
        BatchRun table(
            {"-m", method, "-s", "-5", "-n", "300", "-o", "rows.txt", "--groups", "groups.csv", "table.csv"});
        BatchRun data({"-m", method, "-s", "-5", "-n", "300", "-o", "rows.txt", "data.txt"});
        ASSERT_EQ(table.result.status, 0) << table.result.err;
        ASSERT_EQ(data.result.status, 0) << data.result.err;
        const std::string rows = table.file("rows.txt");
        EXPECT_EQ(rows.substr(0, rows.find('\n') + 1), "s1 s2 s3 s4 s5 north south \n");
        EXPECT_TRUE(without_first_line(rows) == without_first_line(data.file("rows.txt"))) << method;
    }
}

TEST(Tables, StandardInputAndTransposedTableGiveTheSameRows) {
    const std::string transposed =
        "species,s1,s2,s3,s4,s5\nAcer rubrum,3,0,2,0,1\nBetula,0,4,2,0,1\nCarya,1,0,2,0,0\nFagus,0,1,0,6,0\n"
        "Quercus,2,0,1,0,0\n";
    BatchRun from_file({"-s", "11", "-n", "100", "--groups", "groups.csv", "table.csv"});
    BatchRun from_stdin({"-s", "11", "-n", "100", "--groups", "groups.csv", "-"}, TABLE);
    BatchRun species_rows({"-s", "11", "-n", "100", "--groups", "groups.csv", "--species-rows", "-"}, transposed);
    ASSERT_EQ(from_file.result.status, 0) << from_file.result.err;
    EXPECT_TRUE(from_file.result.out == from_stdin.result.out);
    EXPECT_TRUE(from_file.result.out == species_rows.result.out) << species_rows.result.err;
}

// The report's pass columns, recomputed from the rows that the same run wrote.
TEST(Tables, ReportAgreesWithTheCountedRows) {
    BatchRun run(
        {"-s", "3", "-n", "200", "-o", "rows.txt", "--report", "report.csv", "--groups", "groups.csv", "table.csv"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<std::string> rows = lines_of(run.file("rows.txt"));
    const std::vector<std::string> report = lines_of(run.file("report.csv"));
    ASSERT_EQ(rows.size(), 201u);
    ASSERT_EQ(report.size(), 8u);
    EXPECT_EQ(report[0],
              "column,type,size,observed,mean,sd,ses,q025,median,q975,p_lower,p_upper,p_two_sided,expected,"
              "expected_sd,p_bh,p_holm,p_fwer");
    for (size_t c = 0; c < OBSERVED.size(); ++c) {
        int at_most = 0, at_least = 0;
        double sum = 0;
        for (size_t p = 1; p < rows.size(); ++p) {
            const int value = std::stoi(fields_of(rows[p], ' ')[c]);
            at_most += value <= OBSERVED[c];
            at_least += value >= OBSERVED[c];
            sum += value;
        }
        const std::vector<std::string> fields = fields_of(report[c + 1], ',');
        ASSERT_EQ(fields.size(), 18u) << report[c + 1];
        EXPECT_EQ(fields[1], c < 5 ? "site" : "group") << fields[0];
        EXPECT_EQ(std::stoi(fields[3]), OBSERVED[c]) << fields[0];
        EXPECT_NEAR(std::stod(fields[4]), sum / 200, 1e-9) << fields[0];
        EXPECT_NEAR(std::stod(fields[10]), (at_most + 1) / 201.0, 1e-9) << fields[0];
        EXPECT_NEAR(std::stod(fields[11]), (at_least + 1) / 201.0, 1e-9) << fields[0];
        EXPECT_NEAR(std::stod(fields[12]), std::min(1.0, (2.0 * std::min(at_most, at_least) + 1) / 201.0), 1e-9);
    }
}

// Two sites: s1 holds a, a, b and s2 nothing but one a? No: s1 = {a, b},
// s2 = {a}. A column of 2 out of {a, a, b} holds one species with chance
// C(2,2)/C(3,2) = 1/3; a column of 1 always holds one.
TEST(Tables, ExactAloneWithoutPasses) {
    TempFolder folder;
    write_file(folder / "tiny.csv", "site,a,b\ns1,1,1\ns2,1,0\n");
    ProcessOptions options;
    options.working_folder = folder.path;
    const ProcessResult result = run_process(
        {BATCH, "-n", "0", "--exact", "--report", "report.csv", "--distribution", "dist.csv", "tiny.csv"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");  // no passes, no seed
    // s1's rows carry the missing side's bound (below, the report's), s2's
    // certain richness that of the stages' rounding, a few units of 1.1e-16.
    EXPECT_EQ(read_file(folder / "dist.csv"),
              "column,richness,probability,p_at_most,p_at_least,log10_probability,log10_p_at_most,"
              "log10_p_at_least,error_bound\n"
              "s1,1,0.3333333333333333,0.3333333333333333,1,-0.4771212547196625,-0.4771212547196625,0,"
              "1.1546753136970657e-16\n"
              "s1,2,0.6666666666666666,1,0.6666666666666666,-1.7609125905568127e-01,0,-1.7609125905568127e-01,"
              "1.1546753136970657e-16\n"
              "s2,1,1,1,1,0,0,0,4.472507909556828e-15\n");
    const std::vector<std::string> report = lines_of(read_file(folder / "report.csv"));
    ASSERT_EQ(report.size(), 3u);
    // s1: mean 5/3, sd sqrt(2)/3, observed 2: P(R <= 2) = 1, P(R >= 2) = 2/3,
    // counted from the missing side with its bound on the rounding.
    EXPECT_EQ(report[1],
              "s1,site,2,2,,,,,,,,,,1.6666666666666667,0.4714045207910317,1,1,,1.6666666666666667,"
              "0.4714045207910317,1,2,2,0.7071067811865474,1,0.6666666666666666,1,0,-1.7609125905568127e-01,0,"
              "1.1546753136970622e-16,exact");
    EXPECT_EQ(report[2], "s2,site,1,1,,,,,,,,,,1,0,1,1,,1,0,1,1,1,,1,1,1,0,0,0,4.472507909556828e-15,exact");
}

// P(R = r) for a column of n of the individuals, by enumerating every count
// vector k (k_s <= a_s, sum n), each of probability prod C(a_s, k_s) / C(N, n),
// in integers: independent of the library's recurrences.
std::vector<long double> enumerated_distribution(const std::vector<int>& abundances, int n) {
    const auto choose = [](int a, int k) {
        long double value = 1;
        for (int i = 1; i <= k; ++i) value = value * (a - k + i) / i;
        return value;
    };
    int total = 0;
    for (int a : abundances) total += a;
    std::vector<long double> ways(abundances.size() + 1, 0);
    std::vector<int> k(abundances.size(), 0);
    for (;;) {
        int drawn = 0, present = 0;
        long double product = 1;
        for (size_t s = 0; s < k.size(); ++s) {
            drawn += k[s];
            present += k[s] > 0;
            product *= choose(abundances[s], k[s]);
        }
        if (drawn == n) ways[static_cast<size_t>(present)] += product;
        size_t s = 0;
        while (s < k.size() && k[s] == abundances[s]) k[s++] = 0;
        if (s == k.size()) break;
        ++k[s];
    }
    for (long double& w : ways) w /= choose(total, n);
    return ways;
}

// The exact columns as a reader of the CSV gets them, against enumeration.
TEST(Tables, ExactColumnsReadBackAsEnumerationGivesThem) {
    BatchRun run({"-n", "0", "--exact", "--groups", "groups.csv", "--report", "report.csv", "table.csv"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<std::string> lines = lines_of(run.file("report.csv"));
    const std::vector<std::string> header = fields_of(lines[0], ',');
    const auto field = [&header](const std::vector<std::string>& fields, const std::string& name) {
        const auto at = std::find(header.begin(), header.end(), name);
        return std::strtod(fields.at(static_cast<size_t>(at - header.begin())).c_str(), nullptr);
    };
    const std::vector<int> abundances = {6, 7, 3, 7, 3};
    const std::vector<int> sizes = {6, 5, 7, 6, 2, 11, 13};
    ASSERT_EQ(lines.size(), sizes.size() + 1);
    for (size_t c = 0; c < sizes.size(); ++c) {
        const std::vector<std::string> fields = fields_of(lines[c + 1], ',');
        const std::vector<long double> p = enumerated_distribution(abundances, sizes[c]);
        long double mean = 0, square = 0, at_most = 0, at_least = 0;
        for (size_t r = 0; r < p.size(); ++r) {
            mean += r * p[r];
            square += r * r * p[r];
            if (static_cast<int>(r) <= OBSERVED[c]) at_most += p[r];
            if (static_cast<int>(r) >= OBSERVED[c]) at_least += p[r];
        }
        const long double sd = std::sqrt(square - mean * mean);
        const std::pair<const char*, long double> expected[] = {
            {"exact_mean", mean},
            {"exact_sd", sd},
            {"exact_p_lower", at_most},
            {"exact_p_upper", at_least},
            {"exact_p_two_sided", std::min(1.0L, 2 * std::min(at_most, at_least))},
            {"exact_ses", (OBSERVED[c] - mean) / sd}};
        for (const auto& [name, value] : expected)
            EXPECT_NEAR(field(fields, name), static_cast<double>(value), 1e-12 * std::abs(static_cast<double>(value)))
                << fields[0] << " " << name;
    }
}

// A site holding one species among many: its exact p-value is far below
// what any number of passes could show.
TEST(Tables, ExactPValueBelowTheSimulationFloor) {
    TempFolder folder;
    std::string table = "site";
    for (int s = 0; s < 40; ++s) table += ",sp" + std::to_string(s);
    table += "\n";
    for (int site = 0; site < 6; ++site) {
        table += "mixed" + std::to_string(site);
        for (int s = 0; s < 40; ++s) table += ",2";
        table += "\n";
    }
    table += "stand";
    for (int s = 0; s < 40; ++s) table += s == 0 ? ",30" : ",0";
    table += "\n";
    write_file(folder / "t.csv", table);
    ProcessOptions options;
    options.working_folder = folder.path;
    ASSERT_EQ(run_process({BATCH, "-s", "1", "-n", "999", "--exact", "--report", "r.csv", "t.csv"}, options).status, 0);
    const std::vector<std::string> stand = fields_of(lines_of(read_file(folder / "r.csv")).back(), ',');
    ASSERT_EQ(stand.size(), 32u);
    EXPECT_EQ(stand[0], "stand");
    // exact_error_bound: the stages' rounding, counted as they run.
    const double bound = std::stod(stand[30]);
    EXPECT_GT(bound, 0);
    EXPECT_LE(bound, 1e-9);
    EXPECT_EQ(stand[31], "exact");
    EXPECT_EQ(stand[10], "0.001");  // (0 + 1) / (999 + 1): the floor of 999 passes
    // The smallest of the 7 sites' exact p-values: Holm and BH both multiply it by 7.
    const double exact_p_two_sided = std::stod(stand[26]);
    EXPECT_NEAR(std::stod(stand[15]) / (7 * exact_p_two_sided), 1.0, 1e-9);
    EXPECT_NEAR(std::stod(stand[16]) / (7 * exact_p_two_sided), 1.0, 1e-9);
    EXPECT_EQ(stand[17], "0.001");  // no pass of 999 is as extreme
    const double exact_p_lower = std::stod(stand[24]);
    // Only sp0 has 30 individuals or more (42 of the 510): P(R = 1) = C(42, 30) / C(510, 30).
    double expected = 1;
    for (int i = 0; i < 30; ++i) expected *= (42.0 - i) / (510.0 - i);
    EXPECT_NEAR(exact_p_lower / expected, 1.0, 1e-9) << exact_p_lower;
    // Within the stated bound, beside the 60 roundings of `expected` itself.
    EXPECT_LE(std::abs(exact_p_lower / expected - 1), bound + 60 * std::numeric_limits<double>::epsilon());
    EXPECT_LT(exact_p_lower, 1e-20);
    EXPECT_EQ(std::stod(stand[27]), std::log10(exact_p_lower));
}

// A field as a correctly rounding reader takes it; std::stod refuses subnormals.
double number_of(const std::string& field) {
    double value = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

// log10 P(R = r) for one species of `dominant` individuals and `singletons`
// species of one, in a column of n, r < n: k = r - 1 singletons are drawn and
// the rest from the dominant one.
double dominant_and_singletons_log10(int64_t dominant, int64_t singletons, int64_t n, int64_t r) {
    auto log_choose = [](int64_t m, int64_t k) {
        return std::lgamma(static_cast<long double>(m) + 1) - std::lgamma(static_cast<long double>(k) + 1) -
               std::lgamma(static_cast<long double>(m - k) + 1);
    };
    const long double log_p =
        log_choose(singletons, r - 1) + log_choose(dominant, n - r + 1) - log_choose(dominant + singletons, n);
    return static_cast<double>(log_p / std::log(10.0L));
}

// A site of 500 individuals of one species, beside one of 100 of it among
// 3000 singletons: each site's exact p-value is near 1e-512, far below the
// range of a double. The p-values read as the smallest positive double
// (written 5e-324, the shortest text that reads back as it), never 0; their
// log10 and the distribution's rows match the closed form; the distribution
// has a row for the observed richness.
TEST(Tables, ExactPValuesBelowDoubleRangeKeepTheirLog10) {
    TempFolder folder;
    std::string table = "site,big";
    for (int s = 0; s < 3000; ++s) table += ",s" + std::to_string(s);
    table += "\nalone,500";
    for (int s = 0; s < 3000; ++s) table += ",0";
    table += "\nmany,100";
    for (int s = 0; s < 3000; ++s) table += ",1";
    table += "\n";
    write_file(folder / "t.csv", table);
    ProcessOptions options;
    options.working_folder = folder.path;
    const ProcessResult result =
        run_process({BATCH, "-n", "0", "--exact", "--report", "r.csv", "--distribution", "d.csv", "t.csv"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> report = lines_of(read_file(folder / "r.csv"));
    ASSERT_EQ(report.size(), 3u);
    const std::vector<std::string> alone = fields_of(report[1], ','), many = fields_of(report[2], ',');
    // alone: n = 500 of 3600, observed 1: P(R <= 1) = C(600, 500) / C(3600, 500).
    EXPECT_EQ(alone[3], "1");
    EXPECT_EQ(number_of(alone[24]), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(alone[24], "5e-324");
    EXPECT_GT(number_of(alone[25]), 0.999);
    EXPECT_EQ(number_of(alone[26]), 2 * std::numeric_limits<double>::denorm_min());
    const double lower = dominant_and_singletons_log10(600, 3000, 500, 1);
    EXPECT_LT(lower, -500);
    EXPECT_NEAR(number_of(alone[27]), lower, 1e-9 * -lower);
    EXPECT_NEAR(number_of(alone[28]), 0.0, 1e-15);
    EXPECT_NEAR(number_of(alone[29]), std::log10(2.0) + lower, 1e-9 * -lower);
    // many: n = 3100, observed 3001, the most it can hold: every singleton
    // and 100 of the 600, P(R >= 3001) = C(600, 100) / C(3600, 3100).
    EXPECT_EQ(many[3], "3001");
    EXPECT_EQ(many[25], "5e-324");
    const double upper = dominant_and_singletons_log10(600, 3000, 3100, 3001);
    EXPECT_LT(upper, -500);
    EXPECT_NEAR(number_of(many[28]), upper, 1e-9 * -upper);
    // The distribution: a row for the observed richness of each.
    const std::string distribution = read_file(folder / "d.csv");
    const size_t at = distribution.find("\nalone,1,");
    ASSERT_NE(at, std::string::npos);
    const std::vector<std::string> row =
        fields_of(distribution.substr(at + 1, distribution.find('\n', at + 1) - at - 1), ',');
    ASSERT_EQ(row.size(), 9u);
    EXPECT_EQ(row[2], "5e-324");
    EXPECT_EQ(row[3], "5e-324");
    EXPECT_NEAR(number_of(row[5]), lower, 1e-9 * -lower);
    EXPECT_EQ(row[5], row[6]);  // P(R <= 1) = P(R = 1)
    // The most it can hold: P(R <= 3001) holds the whole support, so it is 1.
    EXPECT_NE(distribution.find("\nmany,3001,5e-324,1,5e-324,"), std::string::npos);
    // Every richness either site can hold has its row: 1 to 500, and 2501 to 3001.
    EXPECT_EQ(lines_of(distribution).size(), 1u + 500 + 501);
}

TEST(Tables, FigureFlagsExactlyTheRowsOutsideTheirInterval) {
    BatchRun run(
        {"-s", "8", "-n", "500", "--report", "r.csv", "--plot", "f.svg", "--groups", "groups.csv", "table.csv"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<std::string> report = lines_of(run.file("r.csv"));
    int outside = 0;
    for (size_t row = 1; row < report.size(); ++row) {
        const std::vector<std::string> f = fields_of(report[row], ',');
        const double observed = std::stod(f[3]), low = std::stod(f[7]), high = std::stod(f[9]);
        outside += observed < low || observed > high;
    }
    const std::string svg = run.file("f.svg");
    size_t flagged = 0;
    for (size_t at = svg.find("class=\"observed flagged\""); at != std::string::npos;
         at = svg.find("class=\"observed flagged\"", at + 1))
        ++flagged;
    EXPECT_EQ(flagged, static_cast<size_t>(outside));
    EXPECT_NE(svg.find("table.csv"), std::string::npos);
    EXPECT_NE(svg.find("seed 8"), std::string::npos);
}

// The global test and the curve, beside the report of the same run: the
// counts below and above agree with the report's exact quantiles, and the
// curve holds every site and group size.
TEST(Tables, GlobalTestAndCurveFiles) {
    BatchRun run({"-s", "4", "-n", "300", "--exact", "--report", "r.csv", "--global", "g.csv", "--curve", "c.csv",
                  "--groups", "groups.csv", "table.csv"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "");  // the rows go nowhere unless -o says
    const std::vector<std::string> report = lines_of(run.file("r.csv"));
    int below = 0, above = 0;
    for (size_t row = 1; row <= 5; ++row) {
        const std::vector<std::string> f = fields_of(report[row], ',');
        below += std::stoi(f[3]) < std::stod(f[20]);
        above += std::stoi(f[3]) > std::stod(f[22]);
    }
    const std::vector<std::string> global = lines_of(run.file("g.csv"));
    ASSERT_EQ(global.size(), 4u);
    EXPECT_EQ(global[0], "statistic,observed,mean,sd,ses,p_lower,p_upper,p_two_sided,expected");
    EXPECT_EQ(global[1].substr(0, 23), "mean_site_richness,2.4,");  // (3 + 2 + 4 + 1 + 2) / 5
    EXPECT_EQ(global[2].substr(0, 19), "sites_below_q025," + std::to_string(below) + ",");
    EXPECT_EQ(global[3].substr(0, 19), "sites_above_q975," + std::to_string(above) + ",");
    const std::vector<std::string> curve = lines_of(run.file("c.csv"));
    EXPECT_EQ(curve[0], "size,expected,sd,q025,q975");
    std::vector<std::string> sizes;
    for (size_t i = 1; i < curve.size(); ++i) sizes.push_back(fields_of(curve[i], ',')[0]);
    for (const char* size : {"1", "2", "5", "6", "7", "11", "13", "26"})
        EXPECT_NE(std::find(sizes.begin(), sizes.end(), size), sizes.end()) << size;
    EXPECT_EQ(sizes.back(), "26");
    // The curve at a site's size is the report's closed form and exact band for that site (s1: 6 individuals).
    const std::vector<std::string> s1 = fields_of(report[1], ',');
    const std::string at_six =
        curve[static_cast<size_t>(std::find(sizes.begin(), sizes.end(), "6") - sizes.begin()) + 1];
    EXPECT_EQ(at_six, "6," + s1[13] + "," + s1[14] + "," + s1[20] + "," + s1[22]);
}

// A one-sided alternative: said on standard error; the report's own
// p-values as in the two-sided run of the same seed, the adjusted ones of
// its side (never below its p); the figure marks the rows whose exact
// p_lower is below 0.05, and its legend names that p. The curve at chosen
// sizes holds those sizes alone, with the default curve's numbers.
TEST(Tables, OneSidedAlternativeAndChosenCurveSizes) {
    const std::vector<std::string> common = {"-s",    "8",        "-n",         "500",     "--exact", "--report",
                                             "r.csv", "--groups", "groups.csv", "--curve", "c.csv"};
    std::vector<std::string> two_sided = common, less = common;
    two_sided.push_back("table.csv");
    less.insert(less.end(), {"--alternative", "less", "--plot", "f.svg", "--curve-sizes", "6,1,26", "table.csv"});
    BatchRun both(two_sided), one(less);
    ASSERT_EQ(both.result.status, 0) << both.result.err;
    ASSERT_EQ(one.result.status, 0) << one.result.err;
    EXPECT_EQ(both.result.err, "seed: 8\nmethod: shuffle\n");
    EXPECT_EQ(one.result.err, "seed: 8\nmethod: shuffle\nalternative: less\n");
    const std::vector<std::string> two_rows = lines_of(both.file("r.csv")), one_rows = lines_of(one.file("r.csv"));
    ASSERT_EQ(two_rows.size(), one_rows.size());
    EXPECT_EQ(two_rows[0], one_rows[0]);  // no column added
    size_t below = 0;
    for (size_t row = 1; row < one_rows.size(); ++row) {
        std::vector<std::string> a = fields_of(two_rows[row], ','), b = fields_of(one_rows[row], ',');
        const double p_lower = std::stod(b[24]);
        for (size_t f : {15, 16, 17}) EXPECT_GE(std::stod(b[f]), p_lower) << one_rows[row];
        below += p_lower <= 0.05;
        for (size_t f : {15, 16, 17}) a[f] = b[f] = "";
        EXPECT_EQ(a, b) << row;
    }
    EXPECT_GT(below, 0U);
    const std::string svg = one.file("f.svg");
    size_t flagged = 0;
    for (size_t at = svg.find("class=\"observed flagged\""); at != std::string::npos;
         at = svg.find("class=\"observed flagged\"", at + 1))
        ++flagged;
    EXPECT_EQ(flagged, below);
    EXPECT_NE(svg.find("exact one-sided (less) p \u2264 0.05"), std::string::npos);
    EXPECT_NE(svg.find("exact one-sided (less) p &gt; 0.05"), std::string::npos);
    const std::vector<std::string> grid = lines_of(both.file("c.csv")), chosen = lines_of(one.file("c.csv"));
    ASSERT_EQ(chosen.size(), 4U);
    for (size_t i = 1; i < chosen.size(); ++i)
        EXPECT_NE(std::find(grid.begin(), grid.end(), chosen[i]), grid.end()) << chosen[i];
    EXPECT_EQ(chosen[1].substr(0, 2), "1,");
    EXPECT_EQ(chosen[3], "26,5,0,5,5");
}

TEST(Tables, CurveOfADataFileWithoutPasses) {
    BatchRun run({"-n", "0", "--curve", "c.csv", "data.txt"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.file("c.csv").substr(0, 37), "size,expected,sd,q025,q975\n1,1,0,1,1\n");
}

struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    std::string table;
    int status;
    std::string err;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

class TableRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(TableRefusals, StatusMessageAndOutputsUntouched) {
    const Refusal& c = GetParam();
    TempFolder folder;
    write_file(folder / "table.csv", c.table.empty() ? TABLE : c.table);
    write_file(folder / "groups.csv", GROUPS);
    write_file(folder / "data.txt", SAME_AS_DATA_FILE);
    write_file(folder / "report.csv", "kept\n");
    write_file(folder / "rows.txt", "kept too\n");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), BATCH);
    ProcessOptions options;
    options.working_folder = folder.path;
    const ProcessResult result = run_process(arguments, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(folder / "report.csv"), "kept\n");
    EXPECT_EQ(read_file(folder / "rows.txt"), "kept too\n");
    for (const auto& entry : fs::directory_iterator(folder.path))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TableRefusals,
    testing::Values(
        Refusal{"fraction",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "table.csv"},
                ",a,b\ns1,2.5,1\n",
                1,
                "nullrich-batch: table.csv:2: column \"a\": count is not a whole number: \"2.5\"\n"},
        Refusal{"every_count_zero",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "table.csv"},
                ",a,b\ns1,0,0\ns2,0,0\n",
                1,
                "nullrich-batch: table.csv: the table holds no individuals: every count is 0\n"},
        Refusal{"report_of_a_data_file",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "data.txt"},
                "",
                2,
                "nullrich-batch: warning: data.txt:4: the groups cover samples 1 to 4; samples 5 to 5 belong to no "
                "group\nnullrich-batch: data.txt: --report needs a community table; a nullrich data file holds no "
                "observed richness\n"},
        Refusal{"groups_with_a_data_file",
                {"-s", "1", "-o", "rows.txt", "--groups", "groups.csv", "data.txt"},
                "",
                1,
                "nullrich-batch: data.txt: --groups is for community tables; a data file carries its own groups\n"},
        Refusal{"site_not_in_the_table",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "--groups", "groups.csv", "table.csv"},
                ",a,b\ns1,1,1\ns2,0,3\n",
                1,
                "nullrich-batch: groups.csv:4: site \"s3\" is not in the table\n"},
        Refusal{"no_passes_without_exact",
                {"-n", "0", "-o", "rows.txt", "--report", "report.csv", "table.csv"},
                "",
                2,
                "nullrich-batch: --passes 0 draws nothing: give --exact for the exact null distribution alone\n"},
        Refusal{"report_from_the_distribution_alone",
                {"-n", "0", "--distribution", "d.csv", "--report", "report.csv", "table.csv"},
                "",
                2,
                "nullrich-batch: --report with --passes 0 needs the exact null distribution: give --exact, or "
                "--passes 1 or more\n"},
        Refusal{"global_of_a_data_file",
                {"-s", "1", "-o", "rows.txt", "--global", "report.csv", "data.txt"},
                "",
                2,
                "nullrich-batch: warning: data.txt:4: the groups cover samples 1 to 4; samples 5 to 5 belong to no "
                "group\nnullrich-batch: data.txt: --global needs a community table; a nullrich data file holds no "
                "observed richness\n"},
        Refusal{"global_without_passes",
                {"-n", "0", "--exact", "--global", "report.csv", "table.csv"},
                "",
                2,
                "nullrich-batch: --global tests against the passes: give --passes 1 or more\n"},
        Refusal{"report_over_the_table",
                {"-s", "1", "--report", "table.csv", "table.csv"},
                "",
                2,
                "nullrich-batch: --report table.csv and DATA table.csv are the same file; writing it would replace the "
                "data\n"},
        Refusal{"decimal_commas_under_a_single_species",
                {"-s", "1", "-o", "rows.txt", "table.csv"},
                "sp1\ns1;5,0\ns2;3,0\n",
                1,
                "nullrich-batch: table.csv:2: cannot tell the delimiter: the header (line 1) is a single name and "
                "this line holds both \",\" and \";\" (a decimal comma?); write numbers with a decimal point, or quote "
                "fields that hold a delimiter\n"},
        Refusal{"written_without_its_site_names",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "table.csv"},
                "Acer,Betula,Carya\n3,1,0\n7,0,2\n12,4,4\n",
                1,
                "nullrich-batch: table.csv:1: the first column, \"Acer\", holds only whole numbers, as if the table "
                "had been written without its site names and this were a species. Write the table with them: pandas "
                "df.to_csv(path) (keep index=True), R write.csv(x, path) (keep row.names = TRUE). If these numbers "
                "are the sites' names, leave the first field of the header empty or call it \"site\"\n"},
        Refusal{"group_named_like_a_site",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "--groups", "groups.csv", "table.csv"},
                ",a,b\ns1,1,0\ns2,0,1\ns3,1,1\ns4,2,0\nnorth,1,1\n",
                1,
                "nullrich-batch: groups.csv:2: group \"north\" has the name of a site; rename the group, since the "
                "results and the report name sites and groups alike\n"},
        Refusal{"sites_written_alike",
                {"-s", "1", "-o", "rows.txt", "table.csv"},
                ",a,b\n\"plot 1\",1,0\nplot_1,0,1\n",
                1,
                "nullrich-batch: table.csv: sites \"plot 1\" and \"plot_1\" are both written \"plot_1\" in the "
                "results' header line, where white space, quotes and # become _; rename one of them\n"},
        Refusal{"a_table_read_as_a_data_file",
                {"-s", "1", "-o", "rows.txt", "--format", "data", "table.csv"},
                "",
                1,
                "nullrich-batch: table.csv:1: expected \"samples\", found \",Acer\"\n"},
        Refusal{"numbered_species_under_samples",
                {"-s", "1", "-o", "rows.txt", "table.csv"},
                "samples\t1\t2\ns1\t3\t4\ns2\t1\t0\n",
                1,
                "nullrich-batch: table.csv:2: expected \"groups\" or \"species\", found \"s1\" (read as a nullrich "
                "data file, since it starts with \"samples\" and a number; --format table reads it as a table)\n"},
        Refusal{"skipped_column_not_in_the_header",
                {"-s", "1", "-o", "rows.txt", "--skip-column", "taxonomy", "table.csv"},
                "",
                1,
                "nullrich-batch: table.csv:1: the header names no column \"taxonomy\" to skip\n"},
        Refusal{"skipped_column_of_a_data_file",
                {"-s", "1", "-o", "rows.txt", "--skip-column", "x", "data.txt"},
                "",
                1,
                "nullrich-batch: data.txt: --skip-column is for community tables; this is a nullrich data file\n"},
        Refusal{"skipped_column_without_a_name",
                {"-s", "1", "-o", "rows.txt", "--skip-column", "", "table.csv"},
                "",
                2,
                "--skip-column: the column name is empty\nRun with --help for more information.\n"},
        Refusal{"taxonomy_over_sites_as_lines",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "table.csv"},
                "OTU_ID\tS1\tS2\ttaxonomy\nA\t1\t0\tk__Bacteria\nB\t0\t2\tk__Archaea\n",
                1,
                "nullrich-batch: table.csv:1: the last column, \"taxonomy\", names the taxa's lineages, so the taxa "
                "are the lines: give --species-rows\n"},
        Refusal{"biom_export_count_below_its_comment",
                {"-s", "1", "-o", "rows.txt", "--report", "report.csv", "table.csv"},
                "# Constructed from biom file\n#OTU ID\tS1\ttaxonomy\nA\t1\tk__Bacteria\nB\t1.5\tk__Archaea\n",
                1,
                "nullrich-batch: table.csv:4: column \"S1\": count is not a whole number: \"1.5\"\n"},
        Refusal{"rejection_beyond_its_limit",
                {"-m", "rejection", "-s", "-2", "-o", "rows.txt", "--report", "report.csv", "table.csv"},
                ",a\ns1,9000000\n",
                1,
                "nullrich-batch: table.csv: 9000000 individuals are more than the randomization can place (at most "
                "8333333); the shuffle method has no such limit\n"},
        Refusal{"alternative_in_scipys_spelling",
                {"-o", "rows.txt", "--report", "report.csv", "--alternative", "two-sided", "table.csv"},
                "",
                2,
                "--alternative: two-sided not in {two.sided,less,greater}\nRun with --help for more information.\n"},
        Refusal{"curve_size_zero",
                {"-n", "0", "-o", "rows.txt", "--curve", "report.csv", "--curve-sizes", "3,0", "table.csv"},
                "",
                2,
                "--curve-sizes: expected a whole number of individuals from 1 up, got 0\nRun with --help for more "
                "information.\n"},
        Refusal{"curve_sizes_without_a_curve",
                {"-n", "0", "--exact", "--report", "report.csv", "--curve-sizes", "3", "table.csv"},
                "",
                2,
                "nullrich-batch: --curve-sizes are the curve's: ask for --curve or --plot-curve\n"},
        Refusal{"curve_size_beyond_the_individuals",
                {"-n", "0", "--curve", "report.csv", "--curve-sizes", "3,27", "table.csv"},
                "",
                1,
                "nullrich-batch: table.csv: --curve-sizes: 27 is more than the 26 individuals of the table\n"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Sizes are one comma-separated argument: DATA after a single size, with
// options after it, is still the data, whatever the order of the options.
TEST(Tables, CurveSizesTakeOneArgumentSoThatDataFollowingThemIsRead) {
    const std::vector<std::vector<std::string>> orders = {
        {"-n", "0", "--curve", "c.csv", "--curve-sizes", "3", "table.csv"},
        {"--curve-sizes", "3", "table.csv", "-n", "0", "--curve", "c.csv"},
        {"--curve-sizes", "3", "--curve-sizes", "1,26", "table.csv", "-n", "0", "--curve", "c.csv"}};
    std::vector<std::string> curves;
    for (const std::vector<std::string>& arguments : orders) {
        BatchRun run(arguments);
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        EXPECT_EQ(run.result.err, "");
        curves.push_back(run.file("c.csv"));
    }
    const std::vector<std::string> rows = lines_of(curves[0]);
    ASSERT_EQ(rows.size(), 2U) << curves[0];
    EXPECT_EQ(rows[1].substr(0, 2), "3,");
    EXPECT_EQ(curves[1], curves[0]);
    const std::vector<std::string> three = lines_of(curves[2]);
    ASSERT_EQ(three.size(), 4U) << curves[2];
    EXPECT_EQ(three[2], rows[1]);  // sorted: 1, 3, 26
}

// QIIME's text export of a .biom file (examples/qiime_otu_table.tsv): its
// comment line, "#OTU ID" and taxonomy column are read as the plain table
// of sites as lines that it holds, with notes of what was read otherwise.
TEST(Tables, QiimeExportReadsAsItsPlainTable) {
    const std::string plain =
        "sample,4479944,1105376,4369859,359572,1128285,816470\n"
        "Soil.1,412,95,0,0,17,3\nSoil.2,380,120,1,0,0,9\nGut.1,0,2,530,240,0,0\nGut.2,3,0,611,198,1,0\n";
    const std::string example = std::string(NULLRICH_EXAMPLES) + "/qiime_otu_table.tsv";
    const std::string habitats = std::string(NULLRICH_EXAMPLES) + "/qiime_habitats.csv";
    BatchRun reference({"-s", "7", "-n", "300", "-q", "--groups", habitats, "-"}, plain);
    BatchRun export_read({"-s", "7", "-n", "300", "-q", "--groups", habitats, example});
    BatchRun rows_given({"-s", "7", "-n", "300", "-q", "--species-rows", "--groups", habitats, "-"},
                        read_file(example));
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    EXPECT_EQ(export_read.result.status, 0);
    EXPECT_EQ(export_read.result.err,
              "nullrich-batch: note: " + example +
                  ":2: the first column is \"#OTU ID\": taxa are read as lines and samples as columns, as "
                  "--species-rows reads them\n"
                  "nullrich-batch: note: " +
                  example + ":2: column \"taxonomy\" is skipped: it holds the taxa's lineages, not counts\n" +
                  reference.result.err);
    EXPECT_TRUE(export_read.result.out.starts_with("Soil.1 Soil.2 Gut.1 Gut.2 soil gut \n"));
    EXPECT_TRUE(export_read.result.out == reference.result.out);
    EXPECT_EQ(rows_given.result.err,
              "nullrich-batch: note: -:2: column \"taxonomy\" is skipped: it holds the taxa's lineages, not "
              "counts\n" +
                  reference.result.err);
    EXPECT_TRUE(rows_given.result.out == reference.result.out);
}

// Columns of a sites table that hold no counts are skipped by name, their
// fields unread, each skip noted.
TEST(Tables, SkippedColumnsAreNotedAndUnread) {
    BatchRun skipped({"-s", "2", "-n", "100", "--skip-column", "habitat", "--skip-column", "pH", "-"},
                     "site,habitat,Acer,pH,Betula\ns1,wet,3,6.5,0\ns2,NA,1,,4\n");
    BatchRun plain({"-s", "2", "-n", "100", "-"}, "site,Acer,Betula\ns1,3,0\ns2,1,4\n");
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    EXPECT_EQ(skipped.result.status, 0);
    EXPECT_EQ(skipped.result.err,
              "nullrich-batch: note: -:1: column \"habitat\" is skipped, as --skip-column asks\n"
              "nullrich-batch: note: -:1: column \"pH\" is skipped, as --skip-column asks\n" +
                  plain.result.err);
    EXPECT_TRUE(skipped.result.out == plain.result.out);
}

// A run of passes that the cost model expects to take long is announced
// before the first pass, on one line (130 ns a pass for the shuffle of 26
// individuals: 36 h for 10^12); -q keeps quiet. The rows' header on
// standard output follows the first block of passes, so everything told
// before it has been told; closing the output then ends the run.
TEST(Tables, EstimateBeforeALongRunOfPasses) {
    TempFolder folder;
    write_file(folder / "table.csv", TABLE);
    const std::string rows_header = "s1 s2 s3 s4 s5 \n";
    for (const bool quiet : {false, true}) {
        std::vector<std::string> argv = {BATCH, "-m", "shuffle", "-j", "1", "-s", "3", "-n", "1e12", "table.csv"};
        if (quiet) argv.push_back("-q");
        RunningProcess process = start_process(argv, folder.path);
        const std::string told = read_until(process, rows_header);
        close_output(process);
        std::string rest;
        EXPECT_EQ(finish_process(process, rest), 128 + SIGPIPE);
        EXPECT_EQ(told, "seed: 3\nmethod: shuffle\n" +
                            std::string(quiet ? ""
                                              : "nullrich-batch: about 36 h for 1000000000000 passes (shuffle "
                                                "method, 1 thread)\n") +
                            rows_header)
            << "quiet: " << quiet;
    }
}

// pandas' to_csv(sep="\t") of a table whose index is named "samples" starts
// like a data file; the word after it tells them apart, and --format settles
// what that cannot.
TEST(Tables, SiteColumnNamedSamples) {
    const std::string named_site = "site\ta\tb\ns1\t3\t4\ns2\t1\t0\n";
    BatchRun reference({"-s", "4", "-n", "50", "-"}, named_site);
    BatchRun told({"-s", "4", "-n", "50", "-"}, "samples\ta\tb\ns1\t3\t4\ns2\t1\t0\n");
    BatchRun forced({"-s", "4", "-n", "50", "--format", "table", "-"}, "samples\t1\t2\ns1\t3\t4\ns2\t1\t0\n");
    ASSERT_EQ(reference.result.status, 0) << reference.result.err;
    EXPECT_EQ(told.result.status, 0) << told.result.err;
    EXPECT_TRUE(told.result.out == reference.result.out);
    EXPECT_EQ(forced.result.status, 0) << forced.result.err;
    EXPECT_TRUE(forced.result.out == reference.result.out);
}

// pandas' to_csv() with its default index, named or not, reads as the table.
TEST(Tables, PandasIndexEitherWay) {
    BatchRun unnamed({"-s", "4", "-n", "50", "-"}, ",a,b\n0,3,4\n1,1,0\n");
    BatchRun named({"-s", "4", "-n", "50", "-"}, "plot,a,b\n0,3,4\n1,1,0\n");
    ASSERT_EQ(unnamed.result.status, 0) << unnamed.result.err;
    EXPECT_TRUE(unnamed.result.out.starts_with("0 1 \n")) << unnamed.result.out;
    EXPECT_TRUE(named.result.out == unnamed.result.out) << named.result.err;
}

// Memory that runs out while a file is read is a refusal with the file's
// name, never a run on the part that was read: the sites below the blank
// lines would be lost. A limit of 8 MB on the heap leaves the program room to
// start, and no room for 32 MB.
TEST(Tables, ReadUnderAMemoryLimit) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    TempFolder folder;
    const std::string table = ",a,b\ns1,1,2\n" + std::string(32'000'000, '\n') + "s2,3,4\n";
    write_file(folder / "big.csv", table);
    ProcessOptions options;
    options.working_folder = folder.path;
    options.data_limit_kb = 8 * 1024;
    const ProcessResult from_file = run_process({BATCH, "-q", "-s", "1", "-n", "3", "big.csv"}, options);
    EXPECT_EQ(from_file.status, 1);
    EXPECT_EQ(from_file.out, "");
    EXPECT_EQ(from_file.err, "nullrich-batch: big.csv: not enough memory to read it (0 of " +
                                 std::to_string(table.size()) + " bytes read)\n");
    // Through a pipe the size is not known ahead, so the text grows until it cannot.
    const ProcessResult piped =
        run_process({"/bin/sh", "-c", "cat big.csv | exec \"$0\" -q -s 1 -n 3 -", BATCH}, options);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_TRUE(piped.err.starts_with("nullrich-batch: standard input: not enough memory to read it (")) << piped.err;
    EXPECT_TRUE(piped.err.ends_with(" bytes read)\n")) << piped.err;
}

// A line of far more fields than the header is refused from its count; its
// fields are not collected first (16 MB of them would not fit).
TEST(Tables, LineFarLongerThanTheHeaderUnderAMemoryLimit) {
#ifdef NULLRICH_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#endif
    TempFolder folder;
    write_file(folder / "wide.csv", ",a\ns1" + std::string(2'000'000, ',') + "\n");
    ProcessOptions options;
    options.working_folder = folder.path;
    options.data_limit_kb = 12 * 1024;
    const ProcessResult result = run_process({BATCH, "-q", "-s", "1", "-n", "3", "wide.csv"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "nullrich-batch: wide.csv:2: site \"s1\" has 2000000 counts, expected 1 (one per species)\n");
}

// R's read.table(header = TRUE) on the rows of a table whose names hold
// spaces: one column per site and group.
TEST(Tables, RowsReadBackInR) {
    if (std::system("command -v Rscript >/dev/null 2>&1") != 0) GTEST_SKIP() << "Rscript is not installed";
    BatchRun run({"-s", "2", "-n", "20", "-o", "rows.txt", "--groups", "groups.csv", "table.csv"});
    ASSERT_EQ(run.result.status, 0);
    ProcessOptions options;
    options.working_folder = run.folder.path;
    const ProcessResult r =
        run_process({"/usr/bin/env", "Rscript", "-e",
                     "x <- read.table('rows.txt', header = TRUE); cat(dim(x), names(x), sum(x$north >= x$s1))"},
                    options);
    EXPECT_EQ(r.out, "20 7 s1 s2 s3 s4 s5 north south 20") << r.err;
}

}  // namespace

namespace {

// A table of `sites` x `species`, every site holding two of them.
std::string table_of_shape(int sites, int species) {
    std::string text = "site";
    for (int s = 0; s < species; ++s) text += ",sp" + std::to_string(s);
    text += "\n";
    for (int site = 0; site < sites; ++site) {
        text += "plot" + std::to_string(site);
        for (int s = 0; s < species; ++s) text += s == site % species || s == (site + 1) % species ? ",2" : ",0";
        text += "\n";
    }
    return text;
}

struct ShapeCase {
    const char* name;
    int sites, species;
    bool species_rows;  // read with --species-rows: the file's lines are species
    std::string warning;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class TurnedTables : public testing::TestWithParam<ShapeCase> {};

// A table that looks turned (taxa as rows read as sites) is run, with one
// warning that says how to turn it; ordinary shapes run without one.
TEST_P(TurnedTables, WarnOnlyWhenTheShapeSuggestsTaxaAsRows) {
    const ShapeCase& c = GetParam();
    TempFolder folder;
    write_file(folder / "t.csv",
               c.species_rows ? table_of_shape(c.species, c.sites) : table_of_shape(c.sites, c.species));
    ProcessOptions options;
    options.working_folder = folder.path;
    std::vector<std::string> arguments = {BATCH, "-q", "-s", "1", "-n", "2", "-o", "rows.txt", "t.csv"};
    if (c.species_rows) arguments.insert(arguments.begin() + 1, "--species-rows");
    const ProcessResult result = run_process(arguments, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.warning + "seed: 1\nmethod: shuffle\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tables, TurnedTables,
    testing::Values(
        ShapeCase{"census_read_as_sites", 19216, 26, false,
                  "nullrich-batch: warning: t.csv: 19216 sites but only 26 species: are the taxa the rows, read as "
                  "sites? If so, give --species-rows\n"},
        ShapeCase{"fifty_sites_per_species", 1000, 20, false,
                  "nullrich-batch: warning: t.csv: 1000 sites but only 20 species: are the taxa the rows, read as "
                  "sites? If so, give --species-rows\n"},
        ShapeCase{"turned_by_the_option", 5000, 3, true,
                  "nullrich-batch: warning: t.csv: 5000 sites but only 3 species: are the taxa the rows, read as "
                  "sites? If so, leave out --species-rows\n"},
        ShapeCase{"fewer_than_fifty_sites_per_species", 1000, 21, false, ""},
        ShapeCase{"fewer_than_a_thousand_sites", 999, 2, false, ""}, ShapeCase{"bci", 50, 225, false, ""},
        ShapeCase{"dune", 20, 30, false, ""}, ShapeCase{"census_as_rows", 26, 19216, false, ""},
        ShapeCase{"census_read_the_right_way", 26, 19216, true, ""}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// The example tables, as their README runs them, draw no warning.
TEST(Tables, ExamplesDrawNoShapeWarning) {
    const std::string examples = NULLRICH_EXAMPLES;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{examples + "/forest_plots.csv"},
          std::vector<std::string>{"--species-rows", examples + "/qiime_otu_table.tsv"},
          std::vector<std::string>{examples + "/qiime_otu_table.tsv"},
          std::vector<std::string>{examples + "/four_samples.txt"}}) {
        std::vector<std::string> argv = {BATCH, "-q", "-s", "1", "-n", "2"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const ProcessResult result = run_process(argv, ProcessOptions{});
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << arguments.back() << ": " << result.err;
    }
}

}  // namespace
