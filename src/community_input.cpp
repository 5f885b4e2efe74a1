#include "community_input.h"

#include "batch_reader.h"

bool is_data_file_text(const std::string& text) {
    size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    start = text.find_first_not_of(" \t\r\n\v\f", start);
    if (start == std::string::npos) return false;
    const size_t end = text.find_first_of(" \t\r\n\v\f", start);
    return text.compare(start, end == std::string::npos ? std::string::npos : end - start, "samples") == 0;
}

void community_data_from_table(const CommunityTable& table, const SiteGroups& groups, CommunityData& data) {
    data = CommunityData{};
    const size_t sites = table.site_names.size(), species = table.species_names.size();
    data.sample_names = table.site_names;
    data.species_names = table.species_names;
    data.group_names = groups.group_names;
    data.group_of_sample = groups.group_of_site;
    data.sample_sizes.assign(sites, 0);
    data.species_abundances.assign(species, 0);
    const size_t n_groups = groups.group_names.size();
    // present[g * species + s]: species s seen in a site of group g; the
    // last row gathers the sites in no group and is never reported.
    std::vector<char> present((n_groups + 1) * species, 0);
    data.observed_richness.assign(sites + n_groups, 0);
    for (size_t site = 0; site < sites; ++site) {
        const int32_t* counts = table.counts.data() + site * species;
        char* group_present = present.data() + static_cast<size_t>(groups.group_of_site[site]) * species;
        for (size_t s = 0; s < species; ++s) {
            // The reader bounds the grand total, so no sum here can overflow.
            data.sample_sizes[site] += counts[s];
            data.species_abundances[s] += counts[s];
            data.observed_richness[site] += counts[s] > 0;
            group_present[s] |= static_cast<char>(counts[s] > 0);
        }
    }
    for (size_t g = 0; g < n_groups; ++g)
        for (size_t s = 0; s < species; ++s) data.observed_richness[sites + g] += present[g * species + s];
    finish_community_data(data);
}

std::string parse_community_input(const InputText& input, const InputOptions& options, CommunityData& data,
                                  std::vector<std::string>& warnings) {
    if (is_data_file_text(input.text)) {
        if (options.groups != nullptr)
            return input.name + ": --groups is for community tables; a data file carries its own groups";
        if (options.species_rows)
            return input.name + ": --species-rows is for community tables; this is a nullrich data file";
        return parse_batch_data(input.text, input.name, data, &warnings);
    }
    CommunityTable table;
    if (std::string problem = parse_community_table(input.text, input.name, options.species_rows, table);
        !problem.empty())
        return problem;
    SiteGroups groups;
    groups.group_of_site.assign(table.site_names.size(), 0);
    if (options.groups != nullptr)
        if (std::string problem =
                parse_site_groups(options.groups->text, options.groups->name, table.site_names, groups);
            !problem.empty())
            return problem;
    community_data_from_table(table, groups, data);
    return "";
}
