/*
 * Chooses the reader for an input by its first word and fills the data set from it. A data file
 * goes to parse_batch_data; other text is read as a community table, with groups from the options
 * if given. On the table path `data` is written only after table and groups have both parsed, so a
 * refusal there leaves it unchanged.
 */
#include "community_input.h"

#include "batch_reader.h"

// The first word must be exactly "samples", after an optional UTF-8 byte order mark: "samples 4"
// matches, "Samples" and "samples,4" do not.
bool is_data_file_text(const std::string& text) {
    size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    start = text.find_first_not_of(" \t\r\n\v\f", start);
    if (start == std::string::npos) return false;
    const size_t end = text.find_first_of(" \t\r\n\v\f", start);
    return text.compare(start, end == std::string::npos ? std::string::npos : end - start, "samples") == 0;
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
    // Without a groups file there are no group names, so index 0 equals the group count and means
    // no group.
    groups.group_of_site.assign(table.site_names.size(), 0);
    if (options.groups != nullptr)
        if (std::string problem =
                parse_site_groups(options.groups->text, options.groups->name, table.site_names, groups);
            !problem.empty())
            return problem;
    community_data_from_table(table, groups, data);
    return "";
}
