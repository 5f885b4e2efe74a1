// The reader of sites x species community tables and of site groups files,
// as R's write.csv / write.table and pandas' to_csv write them.
//
// Table: the first line names the species (its first field names the site
// column and may be empty, or be left out as write.table leaves it out: a
// header one field shorter than the first line below it, whose last field is
// not empty); each further line is a site's name, then one count per species.
//   - Delimiter: tab, comma or semicolon, whichever occurs most often outside
//     quotes in the header, ties broken by the first line below it; with none
//     of them, runs of spaces (write.table's default). Refused when the two
//     lines leave it open, or the line below holds another one but not it.
//   - RFC 4180 quoting ("" inside quotes), a UTF-8 byte-order mark, LF, CRLF
//     or CR line ends, a final line end or none. Spaces and tabs around an
//     unquoted field are not part of it. Blank lines are skipped (as R's
//     read.csv skips them) and counted for line numbers.
//   - Counts are whole numbers from 0 to 2147483647, in any notation that
//     states one exactly ("12", "12.0", "1e3"); their total may pass that,
//     up to TOTAL_LIMIT. All-zero sites and species are kept; a table whose
//     every count is 0 is refused (NO_INDIVIDUALS).
//   - Refused: NA or an empty count, a negative count, a fraction, a count
//     above 2147483647 or a total above TOTAL_LIMIT (naming the line and
//     column where it passes), a line with too many or too few fields, an
//     empty or duplicate site or species name, a name with a control
//     character (names go into line-based result files), a header with no
//     species, a table with no sites, a misplaced or unclosed quote, UTF-16,
//     and a table that seems written without its site names: a first header
//     label like the others over a column of whole numbers (unless the label
//     names a column of names, such as "site" or "plot").
//   - Lines above the header that start with # and hold no tab, comma or
//     semicolon are comments, when the header starts with # too: QIIME's
//     text export of a .biom file, "# Constructed from biom file" over
//     "#OTU ID<tab>S1...". They count for line numbers.
//   - Named columns may be skipped (a taxon's lineage, a site's habitat):
//     their fields are not read, and each skipped column is noted.
// With the OTU table conventions (TableLayout): a header whose first field
// is "#OTU ID" has taxa as lines, and a last column of taxa's lineages
// ("taxonomy", or QIIME 1's "Consensus Lineage") is skipped; over sites as
// lines, such a column is refused with a pointer to --species-rows.
// Groups file: the same format; a header line, then one `site,group` line
// per site. Or, with a group column named, a table of sample metadata: the
// first column names the sites (QIIME 2's "#SampleID", "sample-id" or "id",
// or R's and pandas' row names), the named column gives the groups, the
// other columns are not read; a header with more than two columns and no
// group column named is refused, listing them. Lines at the top that start
// with # and hold no delimiter are comments, and so are lines below the
// header whose first field starts with # and names no site (QIIME 2's
// "#q2:types" directive). A group named like a site, or written like a site or another
// group in the results' header, is refused. A site that is not listed, or whose group is empty or a missing
// value (NA, NaN, N/A, #N/A, as R, pandas and spreadsheets write it), belongs
// to no group. A site listed twice or not in the table is refused, and so is
// a file whose first line names a site of the table (a missing header would
// drop that site silently).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nullrich/community.h"
#include "sparse_table.h"
#include "table_rules.h"

namespace nullrich {

struct TableLayout {
    // The transposed layout (species as lines, sites as columns), as
    // microbiome/OTU tables come; messages then name the species line and
    // the site column.
    bool species_rows = false;
    // "#OTU ID" over the first column means species as lines, and a last
    // column of lineages is skipped (see above).
    bool otu_table_conventions = false;
    std::vector<std::string> skipped_columns;  // names from the header; each must be there
};

// "" on success, or the refusal, e.g.
// `bci.csv:12: column "Inga.marginata": count is not a whole number: "2.5"`.
// display_name prefixes messages as given ("-" for stdin). What was read
// otherwise than the layout says, or not read (a skipped column), is told in
// `notes`, e.g. `otu.tsv:2: column "taxonomy" is skipped: ...`.
std::string parse_community_table(const std::string& text, const std::string& display_name, const TableLayout& layout,
                                  SparseTable& table, std::vector<std::string>& notes);

// The same, with the counts as a dense sites x species array.
std::string parse_community_table(const std::string& text, const std::string& display_name, const TableLayout& layout,
                                  CommunityTable& table, std::vector<std::string>& notes);

// The plain reading: the orientation as given, no column skipped.
std::string parse_community_table(const std::string& text, const std::string& display_name, bool species_rows,
                                  CommunityTable& table);

struct GroupsLayout {
    std::string group_column;  // "": two columns, a site and its group
    Face face = Face::cli;     // whose words name the option in refusals
};

// "" on success, or the refusal, e.g. `groups.csv:5: site "s1" is also on line 2`.
// Which columns were taken from a metadata table is told in `notes`.
std::string parse_site_groups(const std::string& text, const std::string& display_name,
                              const std::vector<std::string>& site_names, const GroupsLayout& layout,
                              SiteGroups& groups, std::vector<std::string>& notes);

// Two columns, a site and its group.
std::string parse_site_groups(const std::string& text, const std::string& display_name,
                              const std::vector<std::string>& site_names, SiteGroups& groups);

}  // namespace nullrich
