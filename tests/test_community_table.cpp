// The community table and site groups readers: every accepted form read to
// the exact record, every refusal to the exact message.
#include <gtest/gtest.h>

#include <random>

#include "community_table.h"

using namespace nullrich;

namespace {

// Long enough to be cut when a message quotes it: count_long_token_cut feeds these digits plus an
// "x" as a count, and the expected refusal shows the first 40 sevens followed by "...".
const std::string DIGITS_100(100, '7');

// One text and what the reader must make of it. The cases fill this struct by position, so the
// order of the fields matters: text and refusal are both strings, and swapping the two would still
// compile while feeding the messages to the reader.
struct TableCase {
    // Becomes the last part of the test's name through the lambda that ends the instantiation.
    // GoogleTest accepts letters, digits and underscores there and wants each name once per
    // instantiation, so a hyphen or a repeated name stops the run.
    const char* name;
    std::string text;
    // False when each line below the header is a site and each column a species, true for the
    // transposed layout. It changes the words of a refusal too: a short line is "site "s1" has 1
    // count, expected 2 (one per species)" in one layout and "species "B" has 1 count, expected 2
    // (one per site)" in the other.
    bool species_rows;
    std::string refusal;      // "" for an accepted table
    // Counts stand site by site whichever way the text is laid out. In species_rows_transposed the
    // lines are A 1 2 3 and B 4 5 6, and the record is {1, 4, 2, 5, 3, 6}: s1 has A=1 and B=4, s2
    // has 2 and 5, s3 has 3 and 6. Refused cases give {} here, which the test compares as well.
    CommunityTable expected;  // checked when accepted
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TableCase. Without it a failure would show the parameter as a dump of the struct's bytes instead
// of the case's name.
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

// Empty because the cases share no set-up; it exists to bind the parameter type that GetParam()
// returns.
class TableReader : public testing::TestWithParam<TableCase> {};

// Nothing here branches on the refusal, so the three comparisons run for refused texts too. Their
// expected record is empty, which pins a second rule: a refusal leaves no half-read table behind.
// In too_many_counts the line of s1 is well formed and s2 is refused, and the table must still
// come back with no sites, species or counts.
TEST_P(TableReader, ReadsTheRecordOrRefusesWithTheExactMessage) {
    const TableCase& c = GetParam();
    CommunityTable table;
    // The second argument is the name that opens each refusal, followed by a line number where one
    // line is to blame ("bci.csv:2: ...") and by none where the whole file is ("bci.csv: the file
    // is empty"). ASSERT ends the case on a wrong message, since comparing records after that
    // would add noise.
    ASSERT_EQ(parse_community_table(c.text, "bci.csv", c.species_rows, table), c.refusal);
    // EXPECT rather than ASSERT for the parts of the record, so one run shows whether names,
    // counts or both went wrong.
    EXPECT_EQ(table.site_names, c.expected.site_names);
    EXPECT_EQ(table.species_names, c.expected.species_names);
    EXPECT_EQ(table.counts, c.expected.counts);
}

// The record that several spellings of one small table must share: with and without a final line
// end, with a byte order mark and CRLF, with bare CR, with tabs under a header one field short,
// and with blank lines and padded fields. Keeping it in one place makes plain that these
// differences leave no trace in the result.
const CommunityTable S1_A_B = {{"s1"}, {"a", "b"}, {1, 2}};

INSTANTIATE_TEST_SUITE_P(
    Tables, TableReader,
    testing::Values(
        // Accepted forms.
        TableCase{"r_write_csv",
                  "\"\",\"a\",\"b\"\n\"s1\",1,0\n\"s2\",0,0\n",
                  false,
                  "",
                  {{"s1", "s2"}, {"a", "b"}, {1, 0, 0, 0}}},
        TableCase{"pandas_floats_and_exponents",
                  ",a,b,c\ns1,12.0,1e3,0\ns2,1.5E1,120e-1,0.0\n",
                  false,
                  "",
                  {{"s1", "s2"}, {"a", "b", "c"}, {12, 1000, 0, 15, 12, 0}}},
        TableCase{"named_site_column_no_final_line_end", "site,a,b\ns1,1,2", false, "", S1_A_B},
        TableCase{"bom_and_crlf", "\xEF\xBB\xBFsite,a,b\r\ns1,1,2\r\n", false, "", S1_A_B},
        TableCase{"cr_line_ends", "site,a,b\rs1,1,2\r", false, "", S1_A_B},
        TableCase{"write_table_tabs_header_one_short", "\"a\"\t\"b\"\n\"s1\"\t1\t2\n", false, "", S1_A_B},
        TableCase{"write_table_default_spaces",
                  "\"Inga marginata\" \"b\"\n\"plot 1\" 1  2 \n",
                  false,
                  "",
                  {{"plot 1"}, {"Inga marginata", "b"}, {1, 2}}},
        TableCase{"semicolons_with_commas_in_quotes",
                  "site;\"Inga, sp.\";b\ns1;1;2\n",
                  false,
                  "",
                  {{"s1"}, {"Inga, sp.", "b"}, {1, 2}}},
        TableCase{"quoted_delimiters_and_doubled_quotes",
                  "site,\"x,y\",\"q\"\"r\"\n\"s,1\",1,2\n",
                  false,
                  "",
                  {{"s,1"}, {"x,y", "q\"r"}, {1, 2}}},
        TableCase{"delimiter_tie_broken_by_the_line_below",
                  "site;Inga, sp.\ns1;5\n",
                  false,
                  "",
                  {{"s1"}, {"Inga, sp."}, {5}}},
        TableCase{"single_species_header_one_short", "a\ns1,5\n", false, "", {{"s1"}, {"a"}, {5}}},
        TableCase{"blank_lines_and_spaces_around_fields", "\nsite, a ,b\n\n  \ns1, 1 , 2\n\n\n", false, "", S1_A_B},
        TableCase{
            "total_at_the_limit", "site,a,b\ns1,2147483646,1\n", false, "", {{"s1"}, {"a", "b"}, {2147483646, 1}}},
        TableCase{"species_rows_transposed",
                  "otu\ts1\ts2\ts3\nA\t1\t2\t3\nB\t4\t5\t6\n",
                  true,
                  "",
                  {{"s1", "s2", "s3"}, {"A", "B"}, {1, 4, 2, 5, 3, 6}}},
        // Numbered sites: under an empty label (pandas' default index, R's
        // write.csv), a label that names a column of names, or none at all.
        TableCase{"pandas_default_index", ",a,b\n0,1,2\n1,3,0\n", false, "", {{"0", "1"}, {"a", "b"}, {1, 2, 3, 0}}},
        TableCase{"numbered_plots", "Plot,a\n1,4\n2,4\n", false, "", {{"1", "2"}, {"a"}, {4, 4}}},
        TableCase{"numbered_site_ids", "site_id;a\n10;4\n", false, "", {{"10"}, {"a"}, {4}}},
        TableCase{"r_row_names_read_back_as_x", "\"X\",\"a\"\n1,5\n", false, "", {{"1"}, {"a"}, {5}}},
        TableCase{"numbered_sites_write_table", "\"a\" \"b\"\n\"1\" 1 2\n", false, "", {{"1"}, {"a", "b"}, {1, 2}}},
        TableCase{"numbered_otus", "#OTU ID\ts1\n4479944\t3\n", true, "", {{"s1"}, {"4479944"}, {3}}},
        TableCase{"numbered_species", "Species,s1\n1,3\n2,0\n", true, "", {{"s1"}, {"1", "2"}, {3, 0}}},
        TableCase{"zero_with_a_vast_exponent",
                  "site,a,b\ns1,0e-99999999999999999999,1000e-3\n",
                  false,
                  "",
                  {{"s1"}, {"a", "b"}, {0, 1}}},
        // The file as a whole.
        TableCase{"empty", "", false, "bci.csv: the file is empty", {}},
        TableCase{"only_blank_lines", "\n \r\n", false, "bci.csv: the file is empty", {}},
        TableCase{"utf16", "\xFF\xFEs\0", false, "bci.csv: the file is UTF-16 text; save it as UTF-8 or plain CSV", {}},
        TableCase{"no_sites", "site,a\n\n", false, "bci.csv: the table has no sites (no lines below the header)", {}},
        TableCase{
            "no_species_lines", "otu,s1\n", true, "bci.csv: the table has no species (no lines below the header)", {}},
        // Written without the column of site names: the first species would become the sites.
        TableCase{"pandas_index_false",
                  "a,b,c\n3,1,0\n7,0,2\n12,4,4\n",
                  false,
                  "bci.csv:1: the first column, \"a\", holds only whole numbers, as if the table had been written "
                  "without its site names and this were a species. Write the table with them: pandas df.to_csv(path) "
                  "(keep index=True), R write.csv(x, path) (keep row.names = TRUE). If these numbers are the sites' "
                  "names, leave the first field of the header empty or call it \"site\"",
                  {}},
        TableCase{"r_row_names_false_with_repeated_counts",
                  "\"a\",\"b\"\n0,1\n2,0\n0,2\n",
                  false,
                  "bci.csv:1: the first column, \"a\", holds only whole numbers, as if the table had been written "
                  "without its site names and this were a species. Write the table with them: pandas df.to_csv(path) "
                  "(keep index=True), R write.csv(x, path) (keep row.names = TRUE). If these numbers are the sites' "
                  "names, leave the first field of the header empty or call it \"site\"",
                  {}},
        TableCase{"species_rows_without_species_names",
                  "s1\ts2\n3\t0\n5\t1\n",
                  true,
                  "bci.csv:1: the first column, \"s1\", holds only whole numbers, as if the table had been written "
                  "without its species names and this were a site. Write the table with them: pandas df.to_csv(path) "
                  "(keep index=True), R write.csv(x, path) (keep row.names = TRUE). If these numbers are the species' "
                  "names, leave the first field of the header empty or call it \"species\"",
                  {}},
        // The delimiter.
        TableCase{"decimal_commas_under_a_single_species",
                  "sp1\ns1;5,0\ns2;3,0\n",
                  false,
                  "bci.csv:2: cannot tell the delimiter: the header (line 1) is a single name and this line holds both "
                  "\",\" and \";\" (a decimal comma?); write numbers with a decimal point, or quote fields that hold a "
                  "delimiter",
                  {}},
        TableCase{"delimiter_tie",
                  "\na,b;c\ns1,1;2\n",
                  false,
                  "bci.csv:2: cannot tell the delimiter: this line and the next hold \",\" and \";\" as often; quote "
                  "fields that hold a delimiter",
                  {}},
        TableCase{"lines_split_by_another_delimiter",
                  "site;a;b\n\ns1,1,2\n",
                  false,
                  "bci.csv:3: this line is split by \",\" but the header (line 1) by \";\"; use one delimiter "
                  "throughout",
                  {}},
        // The header.
        TableCase{"header_without_species", "site\ns1\n", false, "bci.csv:1: the header names no species", {}},
        TableCase{"header_without_sites", "\notu\nA\n", true, "bci.csv:2: the header names no sites", {}},
        TableCase{
            "empty_species_name", "site,a,,b\ns1,1,2,3\n", false, "bci.csv:1: the name of species 2 is empty", {}},
        TableCase{"duplicate_species",
                  "site,a,b,a\ns1,1,2,3\n",
                  false,
                  "bci.csv:1: the header names species \"a\" twice (species 1 and 3)",
                  {}},
        TableCase{"duplicate_site_column",
                  "otu,s1,s1\nA,1,2\n",
                  true,
                  "bci.csv:1: the header names site \"s1\" twice (sites 1 and 2)",
                  {}},
        TableCase{"control_character_in_species",
                  "site,a\x7f\ns1,1\n",
                  false,
                  "bci.csv:1: species name has a control character: \"a?\"",
                  {}},
        // Lines.
        TableCase{"too_few_counts",
                  "site,a,b\ns1,1\n",
                  false,
                  "bci.csv:2: site \"s1\" has 1 count, expected 2 (one per species)",
                  {}},
        TableCase{"stray_delimiter_at_line_end",
                  "site\ta\ns1\t1\t\n",
                  false,
                  "bci.csv:2: site \"s1\" has 2 counts, expected 1 (one per species)",
                  {}},
        TableCase{"too_many_counts",
                  "site,a\ns1,1\ns2,1,2\n",
                  false,
                  "bci.csv:3: site \"s2\" has 2 counts, expected 1 (one per species)",
                  {}},
        TableCase{"first_line_far_longer_than_the_header",
                  "site,a\ns1" + std::string(200000, ',') + "\n",
                  false,
                  "bci.csv:2: site \"s1\" has 200000 counts, expected 1 (one per species)",
                  {}},
        TableCase{"too_few_in_species_rows",
                  "otu,s1,s2\nA,1,2\nB,1\n",
                  true,
                  "bci.csv:3: species \"B\" has 1 count, expected 2 (one per site)",
                  {}},
        TableCase{"duplicate_site_after_blank_line",
                  "site,a\ns1,1\n\ns1,2\n",
                  false,
                  "bci.csv:4: site \"s1\" is also on line 2",
                  {}},
        TableCase{"duplicate_site_crlf",
                  "site,a\r\ns1,1\r\n\r\ns1,2\r\n",
                  false,
                  "bci.csv:4: site \"s1\" is also on line 2",
                  {}},
        TableCase{
            "duplicate_species_line", "otu,s1\nA,1\nA,2\n", true, "bci.csv:3: species \"A\" is also on line 2", {}},
        TableCase{"empty_site_name", "site,a\n,1\n", false, "bci.csv:2: site name is empty", {}},
        TableCase{"line_break_in_site_name",
                  "site,a\n\"s\n1\",1\ns2,x\n",
                  false,
                  "bci.csv:2: site name has a control character: \"s?1\"",
                  {}},
        TableCase{"line_counted_past_quoted_line_break",
                  "\"site\r\nlabel\",a\ns1,x\n",
                  false,
                  "bci.csv:3: column \"a\": count is not a number: \"x\"",
                  {}},
        // Counts.
        TableCase{"count_na", "site,a\ns1,NA\n", false, "bci.csv:2: column \"a\": count is missing: \"NA\"", {}},
        TableCase{"count_empty", "site,a,b\ns1,,1\n", false, "bci.csv:2: column \"a\": count is empty", {}},
        TableCase{"count_negative", "site,a\ns1,-3\n", false, "bci.csv:2: column \"a\": count is negative: \"-3\"", {}},
        TableCase{"count_fraction",
                  "site,Inga.marginata\ns1,1\n\ns2,2.5\n",
                  false,
                  "bci.csv:4: column \"Inga.marginata\": count is not a whole number: \"2.5\"",
                  {}},
        TableCase{"count_tiny_exponent",
                  "site,a\ns1,1e-3\n",
                  false,
                  "bci.csv:2: column \"a\": count is not a whole number: \"1e-3\"",
                  {}},
        TableCase{"count_above_int32",
                  "site,a\ns1,2147483648\n",
                  false,
                  "bci.csv:2: column \"a\": count is out of range: \"2147483648\"",
                  {}},
        TableCase{"count_huge_exponent",
                  "site,a\ns1,1e999999999999999999\n",
                  false,
                  "bci.csv:2: column \"a\": count is out of range: \"1e999999999999999999\"",
                  {}},
        TableCase{"count_word", "site,a\ns1,x\n", false, "bci.csv:2: column \"a\": count is not a number: \"x\"", {}},
        TableCase{
            "count_infinity", "site,a\ns1,Inf\n", false, "bci.csv:2: column \"a\": count is not a number: \"Inf\"", {}},
        TableCase{"count_control_characters",
                  std::string("site,a\ns1,\x01x\n"),
                  false,
                  "bci.csv:2: column \"a\": count is not a number: \"?x\"",
                  {}},
        TableCase{"count_long_token_cut",
                  "site,a\ns1," + DIGITS_100 + "x\n",
                  false,
                  "bci.csv:2: column \"a\": count is not a number: \"" + DIGITS_100.substr(0, 40) + "...\"",
                  {}},
        TableCase{"count_in_species_rows",
                  "otu,s1,s2\nA,1,2\nB,1,x\n",
                  true,
                  "bci.csv:3: column \"s2\": count is not a number: \"x\"",
                  {}},
        TableCase{"cell_beyond_int32",
                  "site,a,b\ns1,2147483648,0\ns2,0,1\n",
                  false,
                  "bci.csv:2: column \"a\": count is out of range: \"2147483648\"",
                  {}},
        // Quoting.
        TableCase{"quote_inside_unquoted_field",
                  "site,a\ns\"1,1\n",
                  false,
                  "bci.csv:2: misplaced quote: quote a whole field, and double each quote inside it",
                  {}},
        TableCase{"text_after_closing_quote",
                  "site,a\r\n\r\n\"s1\"x,1\r\n",
                  false,
                  "bci.csv:3: misplaced quote: quote a whole field, and double each quote inside it",
                  {}},
        TableCase{"unclosed_quote",
                  "site,a\ns1,1\n\"s2,1\ns3,1\n",
                  false,
                  "bci.csv:3: a quoted field is not closed by the end of the file",
                  {}}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// OTU tables as QIIME writes them from .biom files, and columns skipped by
// name: the record, the notes that tell what was not read as counts, or the
// refusal.
struct LayoutCase {
    // Ends up in the test's name, under the same limits as in TableCase: letters, digits,
    // underscores, no repeats within the instantiation.
    const char* name;
    std::string text;
    // Filled by position: whether species are the lines, whether the OTU table conventions apply,
    // and the names of columns to skip. {true, true, {"S1"}} thus reads taxa as lines, drops a
    // closing taxonomy column and leaves out sample S1.
    TableLayout layout;
    std::string refusal;  // "" for an accepted table
    // Holds what remains after the skipped columns are gone. In skipped_sample_and_taxonomy S1 and
    // taxonomy are dropped from the export, so the sites are {S2} and the counts {0, 2}, one per
    // OTU.
    CommunityTable expected;
    // The complete list in order, not a selection: an unexpected extra note fails the case as much
    // as a missing one. Notes on skipped columns follow the header, not the request:
    // named_columns_skipped_unread_in_header_order asks for depth and then habitat, and the note
    // on habitat comes first because that column does. Refused cases expect an empty list.
    std::vector<std::string> notes;
};

// Needed for LayoutCase separately, since the overload is chosen by the parameter's type.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// A suite of its own because a parameterized fixture has one parameter type, and these cases carry
// a layout and notes that TableCase lacks.
class TableLayouts : public testing::TestWithParam<LayoutCase> {};

// Exercises the overload of parse_community_table that takes a layout and reports notes. As with
// the plain reader, the checks after the ASSERT also run for refusals, so a refused text must
// leave both the table and the notes empty.
TEST_P(TableLayouts, ReadsTheRecordAndNotesOrRefuses) {
    const LayoutCase& c = GetParam();
    CommunityTable table;
    // Starts with a stale entry on purpose. No case expects it back, so the reader has to replace
    // what the vector held, also when it refuses or has nothing to tell. The groups reader keeps
    // the opposite rule and adds to the notes it is given, so the two vectors can't be treated
    // alike by a caller.
    std::vector<std::string> notes = {"left from before"};
    ASSERT_EQ(parse_community_table(c.text, "otu.tsv", c.layout, table, notes), c.refusal);
    EXPECT_EQ(table.site_names, c.expected.site_names);
    EXPECT_EQ(table.species_names, c.expected.species_names);
    EXPECT_EQ(table.counts, c.expected.counts);
    EXPECT_EQ(notes, c.notes);
}

// Sites as lines unless the header says otherwise, the OTU conventions on, no column skipped by
// name. With the conventions on, a first label "#OTU ID" turns the table round even though the
// first member is false; a header starting "#SampleID" does not, and keeps samples as lines.
const TableLayout OTU_CONVENTIONS = {false, true, {}};
const std::string BIOM_EXPORT =
    "# Constructed from biom file\n"
    "#OTU ID\tS1\tS2\ttaxonomy\n"
    "4479944\t10.0\t0.0\tk__Bacteria; p__Firmicutes; c__Bacilli\n"
    "1105376\t1.0\t2.0\tk__Bacteria; p__Proteobacteria\n";
// The export turned round: S1 reads 10 and 1 down its column and S2 reads 0 and 2, so site by site
// the counts are {10, 1, 0, 2}. The OTU names stay text although they look like numbers.
const CommunityTable BIOM_RECORD = {{"S1", "S2"}, {"4479944", "1105376"}, {10, 1, 0, 2}};
const std::string OTU_ID_NOTE =
    "otu.tsv:2: the first column is \"#OTU ID\": taxa are read as lines and samples as columns, as "
    "--species-rows reads them";
// Given when the conventions drop the column. If the caller skips taxonomy by name, the note says
// "as --skip-column asks" instead, as taxonomy_skipped_by_name_over_sites shows.
const std::string TAXONOMY_NOTE = "otu.tsv:2: column \"taxonomy\" is skipped: it holds the taxa's lineages, not counts";

// Skipped fields are not read as counts, so NA, "x" and an empty field pass under habitat and
// depth. They must still be there: under "#OTU ID, S1, taxonomy" the line "B 2" has 1 field after
// its name where 2 are expected. A closing taxonomy column over sites as lines is refused, since
// it would mean the taxa are the lines, but skipping it by name lifts the refusal. Skipping S1 in
// a table of S1 and taxonomy leaves no site, which is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TableLayouts,
    testing::Values(
        LayoutCase{"biom_export_tells_its_orientation",
                   BIOM_EXPORT,
                   OTU_CONVENTIONS,
                   "",
                   BIOM_RECORD,
                   {OTU_ID_NOTE, TAXONOMY_NOTE}},
        LayoutCase{
            "biom_export_with_species_rows_given", BIOM_EXPORT, {true, true, {}}, "", BIOM_RECORD, {TAXONOMY_NOTE}},
        LayoutCase{"qiime1_comments_crlf_consensus_lineage",
                   "# QIIME v1.3.0 OTU table\r\n\r\n# by otu_table.py\r\n#OTU ID\tS1\tConsensus Lineage\r\n"
                   "0\t4\tRoot;Bacteria\r\n",
                   OTU_CONVENTIONS,
                   "",
                   {{"S1"}, {"0"}, {4}},
                   {"otu.tsv:4: the first column is \"#OTU ID\": taxa are read as lines and samples as columns, as "
                    "--species-rows reads them",
                    "otu.tsv:4: column \"Consensus Lineage\" is skipped: it holds the taxa's lineages, not counts"}},
        LayoutCase{"export_without_taxonomy",
                   "# Constructed from biom file\n#OTU ID\tS1\tS2\nA\t1\t0\n",
                   OTU_CONVENTIONS,
                   "",
                   {{"S1", "S2"}, {"A"}, {1, 0}},
                   {OTU_ID_NOTE}},
        // Without the conventions (the plain reading), the same export has OTUs as sites.
        LayoutCase{"plain_reading_keeps_the_comment_rule_only",
                   "# Constructed from biom file\n#OTU ID\tS1\nA\t3\n",
                   {},
                   "",
                   {{"A"}, {"S1"}, {3}},
                   {}},
        LayoutCase{"named_columns_skipped_unread_in_header_order",
                   "site,habitat,a,depth,b\ns1,NA,1,x,2\ns2,wet,0,,5\n",
                   {false, false, {"depth", "habitat"}},
                   "",
                   {{"s1", "s2"}, {"a", "b"}, {1, 2, 0, 5}},
                   {"otu.tsv:1: column \"habitat\" is skipped, as --skip-column asks",
                    "otu.tsv:1: column \"depth\" is skipped, as --skip-column asks"}},
        LayoutCase{"skipped_sample_and_taxonomy",
                   BIOM_EXPORT,
                   {true, true, {"S1"}},
                   "",
                   {{"S2"}, {"4479944", "1105376"}, {0, 2}},
                   {"otu.tsv:2: column \"S1\" is skipped, as --skip-column asks", TAXONOMY_NOTE}},
        LayoutCase{"taxonomy_skipped_by_name_over_sites",
                   "site\ta\ttaxonomy\ns1\t2\tk__x\n",
                   {false, true, {"taxonomy"}},
                   "",
                   {{"s1"}, {"a"}, {2}},
                   {"otu.tsv:1: column \"taxonomy\" is skipped, as --skip-column asks"}},
        LayoutCase{"numbered_samples_under_qiime_sample_id",
                   "#SampleID\tA\tB\n1\t3\t0\n2\t1\t1\n",
                   OTU_CONVENTIONS,
                   "",
                   {{"1", "2"}, {"A", "B"}, {3, 0, 1, 1}},
                   {}},
        LayoutCase{"hash_lines_with_delimiters_are_the_header_and_a_line",
                   "#OTU ID\tS1\n#x\t3\n",
                   OTU_CONVENTIONS,
                   "",
                   {{"S1"}, {"#x"}, {3}},
                   {"otu.tsv:1: the first column is \"#OTU ID\": taxa are read as lines and samples as columns, as "
                    "--species-rows reads them"}},
        // Refusals: line numbers count the comment lines.
        LayoutCase{"count_below_comments",
                   "# Constructed from biom file\n\n#OTU ID\tS1\ttaxonomy\nA\tx\tk__y\n",
                   OTU_CONVENTIONS,
                   "otu.tsv:4: column \"S1\": count is not a number: \"x\"",
                   {},
                   {}},
        LayoutCase{"comment_above_a_header_without_hash_is_the_header",
                   "# exported\nsite,a\ns1,1\n",
                   OTU_CONVENTIONS,
                   "otu.tsv:2: column \"# exported\": count is not a number: \"a\"",
                   {},
                   {}},
        LayoutCase{"taxonomy_over_sites_as_lines",
                   "OTU_ID\tS1\ttaxonomy\nA\t1\tk__x\n",
                   OTU_CONVENTIONS,
                   "otu.tsv:1: the last column, \"taxonomy\", names the taxa's lineages, so the taxa are the lines: "
                   "give --species-rows",
                   {},
                   {}},
        LayoutCase{"skipped_column_not_in_the_header",
                   BIOM_EXPORT,
                   {false, true, {"S3"}},
                   "otu.tsv:2: the header names no column \"S3\" to skip",
                   {},
                   {}},
        LayoutCase{"the_label_of_the_names_is_no_column",
                   BIOM_EXPORT,
                   {false, true, {"#OTU ID"}},
                   "otu.tsv:2: the header names no column \"#OTU ID\" to skip",
                   {},
                   {}},
        LayoutCase{"every_column_skipped",
                   "#OTU ID\tS1\ttaxonomy\nA\t1\tk__x\n",
                   {false, true, {"S1"}},
                   "otu.tsv:1: the header names no sites besides the skipped columns",
                   {},
                   {}},
        LayoutCase{"line_short_of_a_skipped_column",
                   "#OTU ID\tS1\ttaxonomy\nA\t1\tk__x\nB\t2\n",
                   OTU_CONVENTIONS,
                   "otu.tsv:3: species \"B\" has 1 count, expected 2 (one per site or skipped column)",
                   {},
                   {}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// One groups file against a fixed list of four sites. Also filled by position, with text and
// refusal next to each other and of the same type, so a case that gives them in the wrong order
// compiles.
struct GroupsCase {
    const char* name;
    std::string text;
    std::string refusal;  // "" for an accepted file
    // Group names come in the order the file first mentions them, and each site of the table gets
    // an index into them; an index equal to the number of names means no group. For "s3,B",
    // "s1,A", "s2,B" the names are {B, A} and the indexes {1, 0, 0, 2}: s4 is not listed, so it
    // gets 2. With a header alone there are no names and all four sites get 0, which again means
    // none.
    SiteGroups expected;  // checked when accepted
};

// Same purpose as the overloads above: failures name the case instead of dumping bytes.
void PrintTo(const GroupsCase& c, std::ostream* os) {
    *os << c.name;
}

// Also the suite name of a plain TEST further down. The two don't clash, because the parameterized
// cases are registered under the prefix "Groups/".
class GroupsReader : public testing::TestWithParam<GroupsCase> {};

// Refused files are compared too: their expected groups are empty, so group_of_site must have no
// entries at all then, not one "none" per site. site_listed_twice checks this after two good lines
// have been read.
TEST_P(GroupsReader, ReadsTheGroupsOrRefusesWithTheExactMessage) {
    const GroupsCase& c = GetParam();
    SiteGroups groups;
    // The site list stands for the table's site names, and its order fixes the order of
    // group_of_site, whatever order the file lists the sites in. The list also feeds the refusals:
    // a site outside it, a first line that starts with one of its names (a missing header), and a
    // group named like one of them.
    ASSERT_EQ(parse_site_groups(c.text, "groups.csv", {"s1", "s2", "s3", "s4"}, groups), c.refusal);
    EXPECT_EQ(groups.group_names, c.expected.group_names);
    EXPECT_EQ(groups.group_of_site, c.expected.group_of_site);
}

// An empty or NA group is accepted and means none, so it adds no group name, whereas an empty site
// name is refused. In groups_written_alike the quoted field "a""b" reads as a"b; its quote and the
// space in "a b" both become "_", so the results could not tell the two groups apart. In
// far_too_many_fields the line has s1, A and 100000 empty fields after them, which makes the
// reported 100002.
INSTANTIATE_TEST_SUITE_P(
    Groups, GroupsReader,
    testing::Values(
        GroupsCase{
            "scattered_members_and_unlisted_site", "site,group\ns3,B\ns1,A\ns2,B\n", "", {{"B", "A"}, {1, 0, 0, 2}}},
        GroupsCase{"empty_and_na_group_mean_none", "site,group\ns1,\ns2,NA\ns3,X\ns4,X", "", {{"X"}, {1, 1, 0, 0}}},
        GroupsCase{"write_table_tabs_bom_crlf",
                   "\xEF\xBB\xBF\"group\"\r\n\"s4\"\t\"a b\"\r\n\r\n",
                   "",
                   {{"a b"}, {1, 1, 1, 0}}},
        GroupsCase{"header_only", "site;group\n", "", {{}, {0, 0, 0, 0}}},
        GroupsCase{"empty", "\n", "groups.csv: the file is empty", {}},
        GroupsCase{
            "site_not_in_table", "site,group\ns1,A\n\ns9,A\n", "groups.csv:4: site \"s9\" is not in the table", {}},
        GroupsCase{
            "site_listed_twice", "site,group\ns1,A\ns2,B\ns1,A\n", "groups.csv:4: site \"s1\" is also on line 2", {}},
        GroupsCase{"too_many_fields",
                   "site,group\ns1,A,x\n",
                   "groups.csv:2: expected 2 fields (a site and its group), found 3",
                   {}},
        GroupsCase{"too_few_fields",
                   "site,group\ns1,A\ns2\n",
                   "groups.csv:3: expected 2 fields (a site and its group), found 1",
                   {}},
        GroupsCase{"empty_site_name", "site,group\n,A\n", "groups.csv:2: site name is empty", {}},
        GroupsCase{"control_character_in_group",
                   "site,group\ns1,\"A\tB\"\n",
                   "groups.csv:2: group name has a control character: \"A?B\"",
                   {}},
        GroupsCase{"missing_header",
                   "s1,A\ns2,B\n",
                   "groups.csv:1: the first line names site \"s1\" of the table; the first line must be a header, such "
                   "as site,group",
                   {}},
        GroupsCase{"wide_header",
                   "\"\",\"site\",\"group\"\n\"1\",\"s1\",\"A\"\n",
                   "groups.csv:1: the header names 3 columns (\"\", \"site\", \"group\"); a groups file has two, a "
                   "site and its group. To take the groups from one column of a metadata table whose first column "
                   "names the sites, give --group-column NAME",
                   {}},
        GroupsCase{"far_too_many_fields",
                   "site,group\ns1,A" + std::string(100000, ',') + "\n",
                   "groups.csv:2: expected 2 fields (a site and its group), found 100002",
                   {}},
        GroupsCase{"group_named_like_a_site",
                   "site,group\ns1,A\ns2,s3\n",
                   "groups.csv:3: group \"s3\" has the name of a site; rename the group, since the results and the "
                   "report name sites and groups alike",
                   {}},
        GroupsCase{"groups_written_alike",
                   "site,group\ns1,a b\ns3,a b\ns2,\"a\"\"b\"\n",
                   "groups.csv:4: groups \"a b\" (line 2) and \"a\"b\" are both written \"a_b\" in the results' header "
                   "line, where white space, quotes and # become _; rename one of them",
                   {}},
        GroupsCase{"misplaced_quote",
                   "site,group\ns1,A\"\n",
                   "groups.csv:2: misplaced quote: quote a whole field, and double each quote inside it",
                   {}}),
    [](const testing::TestParamInfo<GroupsCase>& info) { return std::string(info.param.name); });

// A sample metadata table with its group column named: QIIME 2's TSV, R's
// and pandas' CSV, their comments and directives, and each refusal in the
// words of the face that named the column.
struct MetadataCase {
    // Used as the test's name, so letters, digits and underscores, each name once.
    const char* name;
    std::string text;
    // Empty when no column is named. The file must then have two columns, and a wider header is
    // refused with a hint at the option that names one.
    std::string column;
    // Chooses how a refusal spells that option: --group-column NAME for cli, group_column = "NAME"
    // for r, group_column="NAME" for python. The three environment_table cases have the same
    // header and differ in this ending of the message.
    Face face;
    std::string refusal;  // "" for an accepted file
    // Built by the same rule as in GroupsCase. In pandas_csv the lines are s2 wet, s1 dry, s3 NA,
    // so the names are {wet, dry} and the indexes {1, 0, 2, 2}: s3 has no group and s4 is not in
    // the file.
    SiteGroups expected;
    // The one note that must be added, telling which columns gave the groups and the sites. Empty
    // for refused files, where the test expects the notes to stay as they were.
    std::string note;  // with an accepted file
};

// Lets GoogleTest print a MetadataCase by its name.
void PrintTo(const MetadataCase& c, std::ostream* os) {
    *os << c.name;
}

// Separate from GroupsReader because its parameter also carries the column, the face and the note.
class MetadataGroups : public testing::TestWithParam<MetadataCase> {};

// Covers the overload that takes a GroupsLayout. Groups and notes are checked after refusals as
// well, so a refused file must yield no groups and add no note.
TEST_P(MetadataGroups, TakesTheNamedColumnOrRefusesWithTheExactMessage) {
    const MetadataCase& c = GetParam();
    SiteGroups groups;
    // An entry from before the call that must survive it, so notes from reading the table and from
    // reading the groups can share one vector.
    std::vector<std::string> notes = {"earlier"};
    ASSERT_EQ(
        parse_site_groups(c.text, "meta.tsv", {"s1", "s2", "s3", "s4"}, GroupsLayout{c.column, c.face}, groups, notes),
        c.refusal);
    EXPECT_EQ(groups.group_names, c.expected.group_names);
    EXPECT_EQ(groups.group_of_site, c.expected.group_of_site);
    // The expected list is built from the earlier entry plus the case's note, which checks the
    // order as well: the new note goes behind the old one. An empty note adds nothing, so a
    // refusal that left a note would fail here.
    std::vector<std::string> expected_notes = {"earlier"};
    if (!c.note.empty()) expected_notes.push_back(c.note);
    EXPECT_EQ(notes, expected_notes);
}

const std::string QIIME2_METADATA =
    "# written by hand\n"
    "#SampleID\tBarcode\tSampleType\tpH\n"
    "#q2:types\tcategorical\tcategorical\tnumeric\n"
    "s1\tAAC\tgut\t7.0\n"
    "# s2 was lost\n"
    "s3\tAGG\tskin\t6.5\n"
    "s4\tTTA\t\t7.0\n";
// The note for SampleType taken from the text above. It names the site column too, because the
// first column is used as the sites without being asked for.
const std::string TAKEN =
    "meta.tsv: groups from column \"SampleType\", sites from column \"#SampleID\"; the other "
    "columns are not read";

// Column numbers here include the first column, unlike the species numbers of the table reader: in
// "id,a,b,a" the repeated name is at columns 2 and 4. A missing column is answered with the names
// there are, but at most twenty: id and c1 to c19 are listed, then "... (22 in all)" for id plus
// c1 to c21. Naming the first column is refused, since it names the sites.
INSTANTIATE_TEST_SUITE_P(
    Metadata, MetadataGroups,
    testing::Values(
        MetadataCase{
            "qiime2_tsv", QIIME2_METADATA, "SampleType", Face::cli, "", {{"gut", "skin"}, {0, 2, 1, 2}}, TAKEN},
        MetadataCase{"numeric_column_as_text",
                     QIIME2_METADATA,
                     "pH",
                     Face::cli,
                     "",
                     {{"7.0", "6.5"}, {0, 2, 1, 0}},
                     "meta.tsv: groups from column \"pH\", sites from column \"#SampleID\"; the other columns are "
                     "not read"},
        MetadataCase{"pandas_csv",
                     ",depth,habitat\ns2,3,wet\ns1,4,dry\ns3,5,NA\n",
                     "habitat",
                     Face::python,
                     "",
                     {{"wet", "dry"}, {1, 0, 2, 2}},
                     "meta.tsv: groups from column \"habitat\", sites from the unlabelled first column; the other "
                     "columns are not read"},
        MetadataCase{"r_write_table_header_one_short",
                     "\"depth\" \"habitat\"\n\"s1\" 3 \"wet\"\n\"s4\" 4 \"dry\"\n",
                     "habitat",
                     Face::r,
                     "",
                     {{"wet", "dry"}, {0, 2, 2, 1}},
                     "meta.tsv: groups from column \"habitat\", sites from the unlabelled first column"},
        MetadataCase{"two_columns_named",
                     "sample-id,site_type\ns1,a\n",
                     "site_type",
                     Face::cli,
                     "",
                     {{"a"}, {0, 1, 1, 1}},
                     "meta.tsv: groups from column \"site_type\", sites from column \"sample-id\""},
        MetadataCase{"header_alone",
                     "id,habitat,depth\n",
                     "habitat",
                     Face::cli,
                     "",
                     {{}, {0, 0, 0, 0}},
                     "meta.tsv: groups from column \"habitat\", sites from column \"id\"; the other columns are "
                     "not read"},
        MetadataCase{"column_missing_cli",
                     QIIME2_METADATA,
                     "Habitat",
                     Face::cli,
                     "meta.tsv:2: the header names no column \"Habitat\"; its columns are \"#SampleID\", "
                     "\"Barcode\", \"SampleType\", \"pH\"",
                     {},
                     ""},
        MetadataCase{"column_missing_in_a_header_alone",
                     "id,habitat\n",
                     "depth",
                     Face::cli,
                     "meta.tsv:1: the header names no column \"depth\"; its columns are \"id\", \"habitat\"",
                     {},
                     ""},
        MetadataCase{"column_of_the_sites",
                     QIIME2_METADATA,
                     "#SampleID",
                     Face::cli,
                     "meta.tsv:2: column \"#SampleID\" is the first column, which names the sites; name the column "
                     "of the groups",
                     {},
                     ""},
        MetadataCase{"column_named_twice",
                     "id,a,b,a\ns1,x,y,z\n",
                     "a",
                     Face::cli,
                     "meta.tsv:1: the header names column \"a\" twice (columns 2 and 4)",
                     {},
                     ""},
        MetadataCase{"line_short_of_the_header",
                     "id,a,b\ns1,x\n",
                     "a",
                     Face::cli,
                     "meta.tsv:2: expected 3 fields (one per column), found 2",
                     {},
                     ""},
        MetadataCase{"many_columns_listed_up_to_twenty",
                     "id,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15,c16,c17,c18,c19,c20,c21\ns1" +
                         std::string(21, ',') + "\n",
                     "habitat",
                     Face::cli,
                     "meta.tsv:1: the header names no column \"habitat\"; its columns are \"id\", \"c1\", \"c2\", "
                     "\"c3\", \"c4\", \"c5\", \"c6\", \"c7\", \"c8\", \"c9\", \"c10\", \"c11\", \"c12\", \"c13\", "
                     "\"c14\", \"c15\", \"c16\", \"c17\", \"c18\", \"c19\", ... (22 in all)",
                     {},
                     ""},
        // The environment table of a census passed as its groups: refused,
        // naming the columns and the option, in each face's words.
        MetadataCase{"environment_table_cli",
                     ",UTM.EW,UTM.NS,Habitat\ns1,625753.967,1011569.01,OldSlope\n",
                     "",
                     Face::cli,
                     "meta.tsv:1: the header names 4 columns (\"\", \"UTM.EW\", \"UTM.NS\", \"Habitat\"); a groups "
                     "file has two, a site and its group. To take the groups from one column of a metadata table "
                     "whose first column names the sites, give --group-column NAME",
                     {},
                     ""},
        MetadataCase{"environment_table_r",
                     ",UTM.EW,UTM.NS,Habitat\n",
                     "",
                     Face::r,
                     "meta.tsv:1: the header names 4 columns (\"\", \"UTM.EW\", \"UTM.NS\", \"Habitat\"); a groups "
                     "file has two, a site and its group. To take the groups from one column of a metadata table "
                     "whose first column names the sites, give group_column = \"NAME\"",
                     {},
                     ""},
        MetadataCase{"environment_table_python",
                     ",UTM.EW,UTM.NS,Habitat\n",
                     "",
                     Face::python,
                     "meta.tsv:1: the header names 4 columns (\"\", \"UTM.EW\", \"UTM.NS\", \"Habitat\"); a groups "
                     "file has two, a site and its group. To take the groups from one column of a metadata table "
                     "whose first column names the sites, give group_column=\"NAME\"",
                     {},
                     ""}),
    [](const testing::TestParamInfo<MetadataCase>& info) { return std::string(info.param.name); });

// Sites as lines or as columns, the names the results' header writes alike.
TEST(TableReader, SitesWrittenAlike) {
    // Both texts hold the same sites, s#1, x and s'1, once as columns and once as lines, so the
    // same message must come out either way. The clashing names have x between them, so comparing
    // neighbours alone would not find them.
    for (const bool species_rows : {false, true}) {
        const std::string text = species_rows ? "otu,s#1,x,s'1\nA,1,2,3\n" : ",a\ns#1,1\nx,2\ns'1,3\n";
        CommunityTable table;
        // The reader itself accepts these names, as they differ as text; the clash is reported by
        // the separate call below, which a caller has to make. A failure here leaves the whole
        // test, skipping the other orientation and the check after the loop.
        ASSERT_EQ(parse_community_table(text, "bci.csv", species_rows, table), "");
        EXPECT_EQ(sites_written_alike(table, "bci.csv"),
                  "bci.csv: sites \"s#1\" and \"s'1\" are both written \"s_1\" in the results' header line, where "
                  "white space, quotes and # become _; rename one of them");
    }
    // Near misses that must pass. "s 1" is written "s_1", one underscore for one space, while
    // "s__1" keeps its two and "s1" has none, so the three stay distinct. Folding runs of
    // underscores into one would make the first two clash.
    const CommunityTable apart = {{"s 1", "s__1", "s1"}, {"a"}, {1, 1, 1}};
    EXPECT_EQ(sites_written_alike(apart, "bci.csv"), "");
}

// A group can clash with a site that the file does not mention: s_1 is in the table's list alone,
// yet the group "s 1" would be written just like it. The names differ as text, so the check for a
// group with the very name of a site does not catch this.
TEST(GroupsReader, GroupWrittenLikeASite) {
    SiteGroups groups;
    EXPECT_EQ(parse_site_groups("site,group\ns2,s 1\n", "groups.csv", {"s_1", "s2"}, groups),
              "groups.csv:2: group \"s 1\" and site \"s_1\" are both written \"s_1\" in the results' header line, "
              "where white space, quotes and # become _; rename one of them");
}

// A random table written in each dialect (delimiter, quoting, line end,
// header form, orientation) reads back to the same record.
std::string written(const CommunityTable& table, char delimiter, bool quote, const char* line_end,
                    bool header_one_short, bool species_rows) {
    // Puts quotes round a name without doubling quotes inside it, so the names passed in must hold
    // none. Unquoted names must also be free of the delimiter, or "plot 0" written with spaces
    // would become two fields.
    const auto name = [quote](const std::string& s) { return quote ? "\"" + s + "\"" : s; };
    // From here on the code speaks of lines and columns; this pair is where the orientation is
    // decided, and the index below undoes it.
    const std::vector<std::string>& columns = species_rows ? table.site_names : table.species_names;
    const std::vector<std::string>& lines = species_rows ? table.species_names : table.site_names;
    // The full header opens with an empty label for the column of names, as in "","Genus sp0",...
    // while the short one starts straight with the first column and so has one field fewer than
    // the lines below it.
    std::string text = header_one_short ? "" : name("") + delimiter;
    // Delimiters go between the names and not after the last. One at the end would add an empty
    // field to the header, and so a column without a name.
    for (size_t j = 0; j < columns.size(); ++j)
        text += name(columns[j]) + (j + 1 < columns.size() ? std::string(1, delimiter) : "");
    text += line_end;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += name(lines[i]);
        for (size_t j = 0; j < columns.size(); ++j) {
            const size_t site = species_rows ? j : i, species = species_rows ? i : j;
            // The delimiter goes before each count, which also parts the first one from the line's
            // name. Counts are left unquoted even when names are quoted, as in the R forms among
            // the cases above.
            text += delimiter + std::to_string(table.counts[site * table.species_names.size() + species]);
        }
        text += line_end;
    }
    return text;
}

// Goes through 4 delimiters, 2 line ends, 2 header forms and 2 orientations, 32 texts in all, each
// of which must give back the one table built at the start.
TEST(TableDialects, EveryDialectReadsBackTheSameTable) {
    // A fixed seed, and the standard fixes the sequence of mt19937, so each run tests the same
    // table and a failure can be repeated.
    std::mt19937 random(20240611);
    CommunityTable table;
    // Seven sites against five species: with unequal numbers, mixing up lines and columns changes
    // the shape of the record and can't pass unnoticed. The space in each name is there for the
    // space delimiter, where quoting is what keeps "plot 0" in one field.
    for (int s = 0; s < 7; ++s) table.site_names.push_back("plot " + std::to_string(s));
    for (int k = 0; k < 5; ++k) table.species_names.push_back("Genus sp" + std::to_string(k));
    // 35 is 7 sites times 5 species and has to follow those two loops if they change, since the
    // writer indexes up to that product. About a quarter of the counts are forced to zero, and the
    // rest lie between 0 and 499. A forced zero draws one number and any other count two, so
    // changing the rule shifts all later values.
    for (int v = 0; v < 35; ++v) table.counts.push_back(static_cast<int32_t>(random() % 4 == 0 ? 0 : random() % 500));
    for (const char delimiter : {',', '\t', ';', ' '})
        for (const char* line_end : {"\n", "\r\n"})
            for (const bool header_one_short : {false, true})
                for (const bool species_rows : {false, true}) {
                    // Names are quoted in every dialect, because all of them contain a space and
                    // one of the delimiters is a space.
                    const std::string text = written(table, delimiter, true, line_end, header_one_short, species_rows);
                    // The assertions below are the same for all 32 texts; the trace adds the text
                    // in hand to a failure, which tells the dialect.
                    SCOPED_TRACE(text);
                    CommunityTable read;
                    // A refusal ends the whole test and not just this pass, so the dialects after
                    // it go unchecked until it is mended. Differences in the record below let the
                    // loops go on.
                    ASSERT_EQ(parse_community_table(text, "t.csv", species_rows, read), "");
                    EXPECT_EQ(read.site_names, table.site_names);
                    EXPECT_EQ(read.species_names, table.species_names);
                    EXPECT_EQ(read.counts, table.counts);
                }
}

}  // namespace
