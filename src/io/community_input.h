// nullrich-batch's input, told by content unless the user says: a nullrich
// data file (its first word is "samples", its second a number) or a sites x
// species community table, with an optional groups file for a table.
#pragma once

#include <string>
#include <vector>

#include "community_data.h"
#include "community_table.h"
#include "nullrich/community.h"

namespace nullrich {

struct InputText {
    std::string name;  // as messages show it: the path, or "-" for standard input
    std::string text;
};

struct InputOptions {
    InputFormat format = InputFormat::automatic;
    bool species_rows = false;                 // a table with species as lines (also told by "#OTU ID")
    std::vector<std::string> skipped_columns;  // a table's columns that hold no counts
    const InputText* groups = nullptr;
    // The groups file's column of groups (a metadata table), or without a
    // groups file a BIOM file's sample metadata of that name.
    std::string group_column;
    Face face = Face::cli;  // whose words name the options in refusals
};

// The first word, past a byte-order mark and white space, is "samples" and
// the second is a number (signed, so that "samples -2" is refused as a data
// file's) or missing. A table whose site column is named "samples" has a
// species name there instead.
bool is_data_file_text(const std::string& text);

// Fills and finishes `data`: from a table, with the names of its sites and
// species, the groups of the groups file, and the observed richness of
// every column. Returns "" or the refusal; doubts go to `warnings`, and
// what was read otherwise than the options say, or left unread (a skipped
// column), to `notes`.
std::string parse_community_input(const InputText& input, const InputOptions& options, CommunityData& data,
                                  std::vector<std::string>& warnings, std::vector<std::string>& notes);

}  // namespace nullrich
