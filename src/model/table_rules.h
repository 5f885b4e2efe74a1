// The rules that a table of counts meets however it arrives, read from a
// file's text or handed over by a binding: names, missing-value markers, and
// groups told apart from sites. Kept apart from the text reader so that a
// binding gets the same rules without the CSV parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nullrich {

struct CommunityTable {
    std::vector<std::string> site_names;
    std::vector<std::string> species_names;
    std::vector<int32_t> counts;  // site-major: counts[site * species_names.size() + species]
};

// A table whose every count is 0 has nothing to place at random: every
// answer would be a p-value of 1, whatever was asked.
inline constexpr const char* NO_INDIVIDUALS = "the table holds no individuals: every count is 0";

struct SiteGroups {
    std::vector<std::string> group_names;  // in order of first appearance
    std::vector<int32_t> group_of_site;    // per site of the table; group_names.size() = no group
};

bool has_control_character(std::string_view text);

// `text` equal to `lower`, a lower-case word, in any case.
bool equals_ignoring_case(std::string_view text, std::string_view lower);

// How R (NA), pandas (NaN) and spreadsheets (#N/A) write a missing value.
bool is_missing_marker(std::string_view field);

// "" or why `name` cannot name a `role` ("site", "species"): empty, or with
// a control character (names go into line-based result files).
std::string check_name(const std::string& role, const std::string& name);

// A value as messages show it: %.15g, NA, Inf or -Inf.
std::string shown_number(double value);

// "" when `value` is a count (whole, 0 to INT32_LIMIT), else why not, in the
// table reader's words: "is missing", "is negative: -1", ...
std::string count_problem(double value);

// A column's name as the header line writes it: whitespace, quotes and '#'
// written as '_'. Readers refuse names that become the same this way.
std::string results_header_name(std::string name);

// The end of a refusal of two names that the results' header writes alike.
std::string written_alike(const std::string& written);

// Rows and reports name sites and groups alike: each new group's name must
// be told apart from every site's and every earlier group's, as written there.
class GroupNaming {
public:
    explicit GroupNaming(const std::vector<std::string>& site_names);
    // The site's index in the table, or -1.
    int32_t site_index(const std::string& name) const;
    // "" or the refusal of a new group first given on `line` (or by the site of that number).
    std::string new_group_problem(const std::string& group, int64_t line);

private:
    struct NamedLine {
        std::string name;
        int64_t line;
    };
    std::unordered_map<std::string, int32_t> index_of_site_;
    std::unordered_map<std::string, std::string> site_of_written_;  // by the name the results' header writes
    std::unordered_map<std::string, NamedLine> group_of_written_;
};

// "" or the refusal of two sites that the results' header line would name
// alike, e.g. `bci.csv: sites "a b" and "a_b" are both written "a_b" ...`.
std::string sites_written_alike(const std::vector<std::string>& site_names, const std::string& display_name);
std::string sites_written_alike(const CommunityTable& table, const std::string& display_name);

// The rules of the reader for a table that was not read from text (a
// binding's data frame): "" or the refusal of a table with no sites or
// species, or of a name that is empty, has a control character, repeats
// another, or is written like another site in the results' header.
std::string table_names_problem(const CommunityTable& table);

// Groups from one label per site, by the groups file's rules: an empty label
// or a missing-value marker is no group; a group may not be named, or
// written, like a site or another group. "" or the refusal, naming the site.
std::string site_groups_from_labels(const std::vector<std::string>& labels, const std::vector<std::string>& site_names,
                                    SiteGroups& groups);

}  // namespace nullrich
