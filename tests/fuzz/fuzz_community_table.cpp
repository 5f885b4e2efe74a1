// The community table and site groups readers on arbitrary bytes: accepted
// tables and groups are consistent, both orientations of a table agree, and
// refusals (and notes) are one printable line naming the file.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "community_table.h"
#include "record_checks.h"

using namespace nullrich;

namespace {

// Reading notes go through here too. The prefix has no space after the colon, so both "fuzz.csv:3:
// ..." and "fuzz.csv: ..." pass. The cast matters where char is signed: a byte of 128 or more, as
// in a quoted UTF-8 name, would otherwise be negative and fail the test against 32.
void check_refusal(const std::string& refusal) {
    fuzz_require(starts_with(refusal, "fuzz.csv:"), "refusal names the file");
    fuzz_require(refusal.find('\n') == std::string::npos, "refusal is one line");
    for (char c : refusal) fuzz_require(static_cast<unsigned char>(c) >= 32 && c != 127, "refusal is printable");
}

void check_names(const std::vector<std::string>& names) {
    std::unordered_set<std::string> seen;
    for (const std::string& name : names) {
        fuzz_require(!name.empty(), "names are not empty");
        for (char c : name) fuzz_require(static_cast<unsigned char>(c) >= 32 && c != 127, "names are printable");
        // insert() reports false in second when the name was there already, so one walk finds
        // duplicates. Names are compared byte for byte.
        fuzz_require(seen.insert(name).second, "names are unique");
    }
}

void check_table(const CommunityTable& table) {
    fuzz_require(!table.site_names.empty() && !table.species_names.empty(), "a site and a species at least");
    fuzz_require(table.counts.size() == table.site_names.size() * table.species_names.size(), "one count per cell");
    check_names(table.site_names);
    check_names(table.species_names);
    // Summed in 64 bits, as the int32 counts of a table can add up to more than an int32 holds.
    int64_t total = 0;
    for (int32_t count : table.counts) {
        fuzz_require(count >= 0, "no negative count");
        total += count;
    }
    fuzz_require(total <= nullrich::TOTAL_LIMIT, "total within the limit");
}

void check_transposed(const CommunityTable& by_site, const CommunityTable& by_species) {
    fuzz_require(by_site.site_names == by_species.species_names, "lines name sites, or species");
    fuzz_require(by_site.species_names == by_species.site_names, "columns name species, or sites");
    const size_t n_lines = by_site.site_names.size(), n_columns = by_site.species_names.size();
    for (size_t i = 0; i < n_lines; ++i)
        for (size_t j = 0; j < n_columns; ++j)
            fuzz_require(by_site.counts[i * n_columns + j] == by_species.counts[j * n_lines + i], "counts transpose");
}

void check_groups(const SiteGroups& groups, size_t n_sites) {
    fuzz_require(groups.group_of_site.size() == n_sites, "a group entry per site");
    check_names(groups.group_names);
    std::vector<bool> used(groups.group_names.size(), false);
    for (int32_t group : groups.group_of_site) {
        // An entry equal to the number of groups is in range: it marks a site in no group.
        fuzz_require(group >= 0 && static_cast<size_t>(group) <= groups.group_names.size(), "group in range");
        // The no-group entry is one past the end of used and must be skipped. Negative entries
        // have aborted on the line above.
        if (static_cast<size_t>(group) < used.size()) used[group] = true;
    }
    for (bool group_used : used) fuzz_require(group_used, "every group has a site");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    CommunityTable by_site, by_species;
    const std::string site_refusal = parse_community_table(text, "fuzz.csv", false, by_site);
    const std::string species_refusal = parse_community_table(text, "fuzz.csv", true, by_species);
    // Orientation changes only what lines and columns are called, so it must not decide whether a
    // text is accepted.
    fuzz_require(site_refusal.empty() == species_refusal.empty(), "both orientations accept, or neither");
    if (site_refusal.empty()) {
        check_table(by_site);
        check_table(by_species);
        check_transposed(by_site, by_species);
    } else {
        check_refusal(site_refusal);
        check_refusal(species_refusal);
    }
    // The OTU table conventions and a skipped column: a consistent table, or a refusal.
    CommunityTable by_conventions;
    std::vector<std::string> notes;
    // This reading is checked on its own, not against the two above, because the layout may accept
    // or drop what they do not.
    const TableLayout conventions = {false, true, {"taxonomy"}};
    const std::string conventions_refusal = parse_community_table(text, "fuzz.csv", conventions, by_conventions, notes);
    if (conventions_refusal.empty()) {
        check_table(by_conventions);
        for (const std::string& note : notes) check_refusal(note);
    } else {
        check_refusal(conventions_refusal);
        fuzz_require(notes.empty(), "no notes with a refusal");
    }
    // The same bytes are now read as a groups file. An accepted table lends its own site names, so
    // that the text's first fields can match known sites; otherwise three fixed names stand in.
    const std::vector<std::string> sites =
        site_refusal.empty() ? by_site.site_names : std::vector<std::string>{"s1", "s2", "s3"};
    SiteGroups groups;
    const std::string groups_refusal = parse_site_groups(text, "fuzz.csv", sites, groups);
    if (groups_refusal.empty())
        check_groups(groups, sites.size());
    else
        check_refusal(groups_refusal);
    return 0;
}
