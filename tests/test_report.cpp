// The report's pieces: observed richness and groups from a table, oecosimu's
// p-values from counted passes, and the CSV texts.
#include <gtest/gtest.h>

#include "community_input.h"
#include "report.h"

namespace {

RichnessHistogram histogram_of(const std::vector<int32_t>& values) {
    RichnessHistogram histogram;
    for (int32_t value : values) add_value(histogram, value);
    return histogram;
}

TEST(PassPValues, CountedAsOecosimuCountsThem) {
    struct Case {
        int32_t observed;
        double lower, upper, two_sided;
    };
    // Seven passes: 1 2 2 3 3 3 4.
    const RichnessHistogram histogram = histogram_of({3, 1, 2, 4, 3, 2, 3});
    for (const Case& c :
         {Case{0, 1 / 8.0, 8 / 8.0, 1 / 8.0}, Case{1, 2 / 8.0, 8 / 8.0, 3 / 8.0}, Case{3, 7 / 8.0, 5 / 8.0, 1.0},
          Case{4, 8 / 8.0, 2 / 8.0, 3 / 8.0}, Case{9, 8 / 8.0, 1 / 8.0, 1 / 8.0}}) {
        const PassPValues p = pass_p_values(histogram, c.observed);
        EXPECT_DOUBLE_EQ(p.lower, c.lower) << c.observed;
        EXPECT_DOUBLE_EQ(p.upper, c.upper) << c.observed;
        EXPECT_DOUBLE_EQ(p.two_sided, c.two_sided) << c.observed;
    }
}

// Sites s1..s4 and species a..d; groups east = {s1, s3}, west = {s4}, s2 in none.
CommunityData small_table() {
    CommunityTable table;
    table.site_names = {"s1", "s2", "s3", "s4"};
    table.species_names = {"a", "b", "c", "d"};
    table.counts = {3, 0, 1, 0,  //
                    0, 0, 0, 0,  //
                    1, 2, 0, 0,  //
                    0, 0, 0, 5};
    SiteGroups groups;
    groups.group_names = {"east", "west"};
    groups.group_of_site = {0, 2, 0, 1};
    CommunityData data;
    community_data_from_table(table, groups, data);
    return data;
}

TEST(TableData, SizesTotalsAndObservedRichness) {
    const CommunityData data = small_table();
    EXPECT_EQ(data.sample_sizes, (std::vector<int32_t>{4, 0, 3, 5}));
    EXPECT_EQ(data.species_abundances, (std::vector<int32_t>{4, 2, 1, 5}));
    EXPECT_EQ(data.species_total, 12);
    EXPECT_EQ(data.sample_total, 12);
    EXPECT_EQ(column_names(data), (std::vector<std::string>{"s1", "s2", "s3", "s4", "east", "west"}));
    EXPECT_EQ(column_sizes(data), (std::vector<int64_t>{4, 0, 3, 5, 7, 5}));
    EXPECT_EQ(data.observed_richness, (std::vector<int32_t>{2, 0, 2, 1, 3, 1}));
}

TEST(ReportCsv, ColumnsQuotingAndEmptyFields) {
    CommunityData data = small_table();
    data.sample_names[0] = "plot \"A\", north";
    // s2 is empty: every pass gives 0, its SD is 0 and its SES is empty.
    std::vector<RichnessHistogram> histograms = {histogram_of({2, 3}), histogram_of({0, 0}), histogram_of({1, 2}),
                                                 histogram_of({1, 1}), histogram_of({3, 3}), histogram_of({1, 1})};
    const std::string csv = report_csv(build_report(data, histograms, {}), false);
    const std::string header =
        "column,size,observed,mean,sd,ses,q025,median,q975,p_lower,p_upper,p_two_sided,expected,expected_sd\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    EXPECT_NE(csv.find("\n\"plot \"\"A\"\", north\",4,2,2.5,0.7071067812,-0.7071067812,2.025,2.5,2.975,"
                       "0.6666666667,1,1,"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\ns2,0,0,0,0,,0,0,0,1,1,1,0,0\n"), std::string::npos) << csv;
}

TEST(ReportCsv, NoPassesLeavesThePassColumnsEmpty) {
    const CommunityData data = small_table();
    std::vector<std::vector<double>> exact(6);
    for (auto& p : exact) p = {0.25, 0.5, 0.25};
    const std::string csv = report_csv(build_report(data, {}, exact), true);
    EXPECT_NE(csv.find("\ns3,3,2,,,,,,,,,,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",exact_p_two_sided,exact_method\n"), std::string::npos);
    // exact part of s3: mean 1, sd sqrt(0.5), q 0 1 2, ses sqrt(2), P(R<=2)=1, P(R>=2)=0.25, 2*0.25
    EXPECT_NE(csv.find(",1,0.7071067812,0,1,2,1.414213562,1,0.25,0.5,exact\n"), std::string::npos) << csv;
}

TEST(DistributionCsv, OneRowPerPossibleRichnessWithBothTails) {
    CommunityData data = small_table();
    std::vector<std::vector<double>> exact = {{0, 0.75, 0.25}, {1}, {0.5, 0, 0.5}, {0, 1}, {0, 0, 0, 1}, {0, 1}};
    data.sample_names[1] = "a,b";
    const std::string csv = distribution_csv(data, exact);
    EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find("\"a,b\""))),
              "column,richness,probability,p_at_most,p_at_least\n"
              "s1,1,0.75,0.75,1\n"
              "s1,2,0.25,1,0.25\n"
              "\"a,b\",0,1,1,1");
    EXPECT_NE(csv.find("s3,0,0.5,0.5,1\ns3,2,0.5,1,0.5\n"), std::string::npos);
}

TEST(InputDetection, FirstWordTellsTheFormat) {
    EXPECT_TRUE(is_data_file_text("samples 1\n1\nspecies a 1"));
    EXPECT_TRUE(is_data_file_text("\xEF\xBB\xBF\n  samples\t1"));
    EXPECT_FALSE(is_data_file_text("samples,a,b\ns1,1,2\n"));
    EXPECT_FALSE(is_data_file_text(",a,b\ns1,1,2\n"));
    EXPECT_FALSE(is_data_file_text(""));
}

}  // namespace
