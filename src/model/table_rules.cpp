// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "table_rules.h"
// clang-format on

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "nullrich/community.h"
#include "shown_text.h"

namespace nullrich {

namespace {

// Whitespace would split a name into two fields; quotes and '#' would
// start a quoted field or a comment in R's read.table.
bool breaks_a_field(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '"' || c == '\'' ||
           c == '#';
}

}  // namespace

std::string results_header_name(std::string name) {
    // Each replacement is one character for one, so different names can end up the same: "a b" and
    // "a_b" both give a_b. The checks for names written alike exist for this.
    for (char& c : name)
        if (breaks_a_field(c)) c = '_';
    return name;
}

bool has_control_character(std::string_view text) {
    // Without the cast, bytes of 128 and above, as in UTF-8 names, would be negative where char is
    // signed and would count as control characters.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    // The sizes are compared first because std::equal is given no end for the second range. Only
    // `text` is lowered, so `lower` must already be in lower case.
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

bool is_missing_marker(std::string_view field) {
    // The whole field must match: "NaN" is a marker, "nano" is not. An empty field is not one
    // either, so callers test for that themselves.
    return equals_ignoring_case(field, "na") || equals_ignoring_case(field, "nan") ||
           equals_ignoring_case(field, "n/a") || equals_ignoring_case(field, "#n/a");
}

std::string check_name(const std::string& role, const std::string& name) {
    if (name.empty()) return role + " name is empty";
    // Ordinary spaces and quotes are allowed in names; they are only replaced when the results'
    // header is written.
    if (has_control_character(name)) return role + " name has a control character: " + shown_token(name);
    return "";
}

std::string shown_number(double value) {
    if (std::isnan(value)) return "NA";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char text[32];
    // At 15 significant digits 0.1 prints as 0.1, and the longest form, such as
    // -1.23456789012345e-308, takes 22 characters, which fits the buffer.
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string count_problem(double value) {
    // NaN goes first because every comparison below is false for it and it would end up reported
    // as not a whole number.
    if (std::isnan(value)) return "is missing";
    if (value < 0) return "is negative: " + shown_number(value);
    // Negative infinity has already been reported as negative, so only the positive one arrives
    // here.
    if (std::isinf(value) || value > static_cast<double>(INT32_LIMIT)) return "is out of range: " + shown_number(value);
    if (value != std::floor(value)) return "is not a whole number: " + shown_number(value);
    return "";
}

// This is the tail of a sentence: callers put the two clashing names in front of it.
std::string written_alike(const std::string& written) {
    return "are both written " + shown_token(written) +
           " in the results' header line, where white space, quotes and # become _; rename one of them";
}

GroupNaming::GroupNaming(const std::vector<std::string>& site_names) {
    // emplace keeps the first entry for a key, so when names repeat or are written alike the
    // earliest site is the one found. Nothing is reported here; sites_written_alike does that for
    // the sites.
    for (size_t i = 0; i < site_names.size(); ++i) {
        index_of_site_.emplace(site_names[i], static_cast<int32_t>(i));
        site_of_written_.emplace(results_header_name(site_names[i]), site_names[i]);
    }
}

int32_t GroupNaming::site_index(const std::string& name) const {
    const auto found = index_of_site_.find(name);
    // Returns -1 for a name that is no site, so callers must test before indexing.
    return found == index_of_site_.end() ? -1 : found->second;
}

std::string GroupNaming::new_group_problem(const std::string& group, int64_t line) {
    // An exact match would also match in written form, so it is tested first to give the more
    // precise message.
    if (index_of_site_.contains(group))
        return "group " + shown_token(group) +
               " has the name of a site; rename the group, since the results and the report name sites and groups "
               "alike";
    const std::string written = results_header_name(group);
    // Catches names that differ but look the same in the results: group "a b" beside site "a_b".
    if (const auto site = site_of_written_.find(written); site != site_of_written_.end())
        return "group " + shown_token(group) + " and site " + shown_token(site->second) + " " + written_alike(written);
    // A successful check also registers the group. Call this once per distinct group, because a
    // second call with the same name would report the group as clashing with itself.
    const auto [earlier, inserted] = group_of_written_.try_emplace(written, NamedLine{group, line});
    if (!inserted)
        return "groups " + shown_token(earlier->second.name) + " (line " + std::to_string(earlier->second.line) +
               ") and " + shown_token(group) + " " + written_alike(written);
    return "";
}

std::string sites_written_alike(const std::vector<std::string>& site_names, const std::string& display_name) {
    std::unordered_map<std::string, size_t> index_of_written;
    for (size_t i = 0; i < site_names.size(); ++i) {
        const std::string written = results_header_name(site_names[i]);
        // A failed emplace hands back the entry already there, which supplies the earlier site for
        // the message.
        const auto [earlier, inserted] = index_of_written.emplace(written, i);
        if (!inserted)
            return display_name + ": sites " + shown_token(site_names[earlier->second]) + " and " +
                   shown_token(site_names[i]) + " " + written_alike(written);
    }
    return "";
}

std::string sites_written_alike(const CommunityTable& table, const std::string& display_name) {
    return sites_written_alike(table.site_names, display_name);
}

namespace {

// The role and name as messages give them: `site "a"`, or `site 3` for an
// empty name.
std::string named(const std::string& role, const std::string& name, size_t index) {
    // Positions are counted from 1 in messages, so index 2 without a name reads as site 3.
    return name.empty() ? role + " " + std::to_string(index + 1) : role + " " + shown_token(name);
}

// A repeated site is told as the reader tells a repeated line, and where
// the repeat is, which the reader's line number gives; a repeated species
// as it tells a repeated column of the header: the same words whichever
// way the table came.
std::string repeated_name(const std::string& role, const std::string& name, size_t earlier, size_t index) {
    if (role == "site")
        return role + " " + shown_token(name) + " is also " + role + " " + std::to_string(earlier + 1) + ": " + role +
               " " + std::to_string(index + 1) + " repeats the name";
    return "the table names " + role + " " + shown_token(name) + " twice (" + role + " " + std::to_string(earlier + 1) +
           " and " + std::to_string(index + 1) + ")";
}

std::string names_problem(const std::string& role, const std::vector<std::string>& names) {
    // The keys are views into `names`, which must stay unchanged while the map is in use.
    std::unordered_map<std::string_view, size_t> index_of_name;
    for (size_t i = 0; i < names.size(); ++i) {
        // Names are checked before they are entered, so a second empty name is reported as empty
        // and not as a repeat.
        if (const std::string problem = check_name(role, names[i]); !problem.empty())
            return named(role, names[i], i) + ": " + problem;
        const auto [earlier, inserted] = index_of_name.emplace(names[i], i);
        if (!inserted) return repeated_name(role, names[i], earlier->second, i);
    }
    return "";
}

}  // namespace

std::string table_names_problem(const CommunityTable& table) {
    if (table.site_names.empty()) return "the table has no sites";
    if (table.species_names.empty()) return "the table has no species";
    if (std::string problem = names_problem("site", table.site_names); !problem.empty()) return problem;
    if (std::string problem = names_problem("species", table.species_names); !problem.empty()) return problem;
    // Exact repeats have been refused by now, so a clash found here is between two different site
    // names that share a written form.
    return sites_written_alike(table, "the table");
}

std::string site_groups_from_labels(const std::vector<std::string>& labels, const std::vector<std::string>& site_names,
                                    SiteGroups& groups) {
    groups = SiteGroups{};
    // The number for no group is the count of groups, unknown until all labels are read, so -1
    // holds the place. After a refusal these marks may remain, so `groups` is usable only when ""
    // is returned.
    groups.group_of_site.assign(site_names.size(), -1);
    GroupNaming naming(site_names);
    std::unordered_map<std::string, int32_t> index_of_group;
    // With no labels the loop does not run, and every site ends up in no group.
    for (size_t i = 0; i < labels.size() && i < site_names.size(); ++i) {
        const std::string& group = labels[i];
        if (group.empty() || is_missing_marker(group)) continue;
        const std::string at = named("site", site_names[i], i) + ": ";
        if (has_control_character(group)) return at + "group name has a control character: " + shown_token(group);
        // The number offered is the count of groups so far, so groups are numbered by first
        // appearance: labels b, a, b give 0, 1, 0. For a known label the stored number is kept.
        const auto [entry, inserted] = index_of_group.emplace(group, static_cast<int32_t>(groups.group_names.size()));
        // Only a label's first appearance is checked, as new_group_problem registers what it
        // accepts.
        if (inserted) {
            // Where the groups file gives a line, the first site of the group stands for it.
            if (std::string problem = naming.new_group_problem(group, static_cast<int64_t>(i) + 1); !problem.empty())
                return at + problem;
            groups.group_names.push_back(group);
        }
        groups.group_of_site[i] = entry->second;
    }
    // Labels b, NA, a give 0, -1, 1 up to here, and 0, 2, 1 once the marks are replaced.
    const auto no_group = static_cast<int32_t>(groups.group_names.size());
    for (int32_t& group : groups.group_of_site)
        if (group < 0) group = no_group;
    return "";
}

}  // namespace nullrich
