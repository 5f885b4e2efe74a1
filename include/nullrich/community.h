// The data set of a run: sites (samples) with their numbers of individuals,
// groups of sites, species with their abundances, and the richness observed
// in every column (sites, then groups). Built from a table of counts, or read
// from the text of a community table or of a nullrich data file, by the same
// rules for every caller.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace nullrich {

// A nullrich data file's counts, sizes, abundances and totals are signed
// 32-bit: no value in it, and no total, may pass this. It is also the
// largest count of a single cell (one species in one site) of a table.
constexpr int64_t INT32_LIMIT = std::numeric_limits<int32_t>::max();

// The most individuals a table may hold in all: 2^36 - 1 (68,719,476,735),
// so also the most a site or a species may hold. Sizes, abundances and
// totals are 64-bit; this limit keeps every computation on them as exact as
// at 32 bits: the exact method's log-factorials (lgamma of at most 1.7e12,
// a few units of 2.4e-4 each) stay well inside the margins its bounds
// allow, the hypergeometric sampler's products of two arguments fit in 128
// bits, and every count is a whole number that a double holds exactly.
// The shuffle and rejection methods place individuals one by one and take
// at most INT32_LIMIT of them; a larger table is sampled by cells.
constexpr int64_t TOTAL_LIMIT = (int64_t{1} << 36) - 1;

// One data set. A group is any set of samples; a data file's groups are
// runs of consecutive samples. The counts are the vectors' sizes.
struct CommunityData {
    std::vector<std::string> sample_names;
    std::vector<int64_t> sample_sizes;
    std::vector<std::string> group_names;
    std::vector<int32_t> group_of_sample;  // n_groups() for a sample in no group
    std::vector<std::string> species_names;
    std::vector<int64_t> species_abundances;
    // Richness seen in each column (samples, then groups). Only a community
    // table holds what was observed; a data file leaves this empty.
    std::vector<int32_t> observed_richness;
    int64_t sample_total = 0;
    int64_t species_total = 0;

    int32_t n_samples() const { return static_cast<int32_t>(sample_sizes.size()); }
    int32_t n_groups() const { return static_cast<int32_t>(group_names.size()); }
    int32_t n_species() const { return static_cast<int32_t>(species_abundances.size()); }
    int32_t n_columns() const { return n_samples() + n_groups(); }
};

// A sites x species table of counts as a caller holds it: a data frame, a
// matrix, an array. Counts are doubles so that a binding hands over what its
// user gave, and the library refuses what is not a count (a fraction, a
// negative or missing value, a cell beyond 2147483647) by site and species,
// and a table whose counts add up to more than TOTAL_LIMIT by site.
struct CountTable {
    std::vector<std::string> site_names;  // unique, not empty, as the table reader requires
    std::vector<std::string> species_names;
    std::vector<double> counts;  // site-major: counts[site * species + s]; NaN is a missing value
    // Per site, the name of its group; an empty label, or a missing-value
    // marker (NA, NaN, N/A, #N/A), puts the site in no group. Empty: no groups.
    std::vector<std::string> group_of_site;
};

// The data set of a table, with the observed richness of every column. The
// rules are the table reader's: names unique, not blank-and-numbered like
// another, no control characters; a group not named like a site.
// Throws Error (invalid_argument for mismatched sizes, invalid_data for a
// refused value, out_of_memory).
CommunityData community_from_counts(const CountTable& table);

// What a reader gives besides the data: doubts about the data, and what
// was read otherwise than asked or left unread (a skipped column).
struct ReadMessages {
    std::vector<std::string> warnings;
    std::vector<std::string> notes;
};

enum class InputFormat { automatic, table, data };

// Whose words a refusal uses for the options it names: nullrich-batch's
// ("--exact"), R's ("exact = TRUE") or Python's ("exact=True").
enum class Face { cli, r, python };

struct ReadOptions {
    InputFormat format = InputFormat::automatic;  // a data file is told by "samples" and a number
    bool species_rows = false;                    // a table with species as lines (also told by "#OTU ID")
    std::vector<std::string> skipped_columns;     // a table's columns that hold no counts
    // The column of the groups file that holds the groups, by its header
    // name: a sample metadata file (QIIME 2's TSV, a CSV from R or pandas)
    // whose first column names the sites. Without a groups file, the sample
    // metadata of that name in a BIOM file. "": a groups file of two
    // columns, a site and its group.
    std::string group_column;
    Face face = Face::cli;  // whose words name the options in refusals
};

// Reads the text of a community table (comma, tab, semicolon or space
// separated, sites as lines unless species_rows), of a BIOM file (its bytes;
// see read_biom) or of a nullrich data file.
// `name` prefixes messages, as "name:line: ..."; `groups_text`, when not
// null, is a groups file (a header, then site,group lines, or with
// `options.group_column` a metadata table) named `groups_name`. Which
// columns gave the groups is told in the notes. Throws Error (invalid_data
// with the reader's message).
CommunityData read_community(const std::string& name, const std::string& text, const ReadOptions& options,
                             ReadMessages& messages, const std::string* groups_text = nullptr,
                             const std::string& groups_name = "groups");

// One group label per site of `site_names` ("" for a site in no group)
// from the text of a groups file named `name`, by read_community's rules
// (options.group_column and options.face apply); for a caller that holds
// its table as values. Which columns gave the groups is told in the notes.
// Throws Error (invalid_data with the reader's message).
std::vector<std::string> read_group_labels(const std::string& name, const std::string& text,
                                           const std::vector<std::string>& site_names, const ReadOptions& options,
                                           ReadMessages& messages);

// Reads a BIOM file: version 2.1 (HDF5; a build without HDF5 refuses it
// saying so) or 1.0 (JSON), told by content. BIOM's samples are the sites,
// its observations the species. The table is read sparse: only the nonzero
// cells are held, never a dense copy. Observation and sample metadata are
// skipped, with a note in `messages`. Groups come from a groups file as in
// read_community, or without one from the sample metadata that
// `options.group_column` names; `options.species_rows` and skipped columns
// do not apply.
// Throws Error (invalid_data naming the file and the cause, out_of_memory).
CommunityData read_biom(const std::string& path, const ReadOptions& options, ReadMessages& messages,
                        const std::string* groups_text = nullptr, const std::string& groups_name = "groups");

// A BIOM file's data set with one group label per sample (empty: no
// groups), by community_from_counts's rules for labels; for a caller that
// holds its groups as values rather than as a groups file. `face` words
// the note of sample metadata left unread.
CommunityData community_from_biom(const std::string& path, const std::vector<std::string>& group_of_site,
                                  ReadMessages& messages, Face face = Face::cli);

// A BIOM file's data set with its groups from the sample metadata
// `group_column` (read_biom's rules), for a caller without a groups file.
// Throws Error as read_biom.
CommunityData community_from_biom_metadata(const std::string& path, const std::string& group_column,
                                           ReadMessages& messages);

// The sample ids of a BIOM file, in its order: the sites that group labels
// name. Throws Error as read_biom.
std::vector<std::string> biom_sample_names(const std::string& path);

// "" when `data` is a consistent data set that every other function may be
// given, else what is wrong: sizes of its vectors, negative or too large
// counts, group numbers, totals that differ, two samples or species of one
// name, observed richness that no table gives (below the fewest species that
// hold a column's individuals, above its individuals or the species, a
// group's outside its samples' richest to their sum, or any observed in a
// data set of no individuals).
std::string community_problem(const CommunityData& data);

// Individuals per column: the sample sizes, then each group's sum of sizes.
std::vector<int64_t> column_sizes(const CommunityData& data);

// Column names as the results and reports write them: samples, then groups.
std::vector<std::string> column_names(const CommunityData& data);

// A table with its taxa as rows read as sites runs without a fault, but
// answers nothing asked. Its shape gives it away: many sites (1,000 or more)
// and at least 50 times as many sites as species, as a census of 19,216
// species in 26 plots read the wrong way round has; site tables are rarely
// so (BCI's 50 plots of 225 species, dune's 20 of 30). "" for other shapes
// and for a nullrich data file, else the doubt, ending with `how_to_turn`
// (e.g. "give --species-rows"), which each program words for its users.
std::string turned_table_warning(const CommunityData& data, const std::string& how_to_turn);

}  // namespace nullrich
