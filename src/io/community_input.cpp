/*
 * Turns the text of one input into a CommunityData, after telling from the content or the
 * requested format whether it is a data file, a BIOM file or a delimited table. Inside, a step
 * reports failure as a returned string, empty on success, and the caller passes the first refusal
 * straight up. parse_community_input hands that string on, while read_community runs the same
 * parser and throws it as an Error. Both kinds of table go through a SparseTable, whose site names
 * must be known before a groups file can be matched to them; table and groups are then joined into
 * the data set.
 */
#include "community_input.h"

#include <algorithm>
#include <string_view>

#include "biom_reader.h"
#include "community_counts.h"
#include "nullrich/error.h"
#include "strict_data_file.h"
#include "text_encoding.h"

namespace nullrich {

namespace {

const char* const WHITE_SPACE = " \t\r\n\v\f";

// The word that starts at or after `position`, which moves past it.
std::string_view next_word(const std::string& text, size_t& position) {
    // The view returned points into `text`, so it lasts only as long as that string does. From
    // position 0, "samples 12" gives "samples" and leaves position at 7; the next call gives "12"
    // and leaves it at 10.
    const size_t start = text.find_first_not_of(WHITE_SPACE, position);
    if (start == std::string::npos) {
        position = text.size();
        return {};
    }
    // The last word may have no white space after it; the search then returns npos, which min
    // brings back to the end of the text.
    position = std::min(text.find_first_of(WHITE_SPACE, start), text.size());
    return std::string_view(text).substr(start, position - start);
}

bool is_signed_digits(std::string_view word) {
    // One sign at most is dropped, so "-2" passes while "-", "+-2" and "1.5" do not.
    if (word.starts_with('-') || word.starts_with('+')) word.remove_prefix(1);
    return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// A table's header has one; a data file's first line seldom does.
bool first_line_has_delimiter(const std::string& text) {
    const std::string_view first_line = std::string_view(text).substr(0, text.find_first_of("\r\n"));
    return first_line.find_first_of("\t,;") != std::string_view::npos;
}

// The options that choose the groups, in the face's words.
const char* group_column_word(Face face) {
    return face == Face::cli ? "--group-column" : "group_column";
}

const char* groups_word(Face face) {
    return face == Face::cli ? "--groups FILE" : "groups";
}

// The groups file's labels for these sites; every site in no group without one.
std::string groups_of_sites(const InputOptions& options, const std::vector<std::string>& site_names, SiteGroups& groups,
                            std::vector<std::string>& notes) {
    // An index equal to the number of group names means no group. Without a groups file there are
    // no names, so 0 is that index; parse_site_groups keeps the same rule.
    groups.group_of_site.assign(site_names.size(), 0);
    if (options.groups == nullptr) return "";
    return parse_site_groups(options.groups->text, options.groups->name, site_names,
                             GroupsLayout{options.group_column, options.face}, groups, notes);
}

// The text of an input where it is, not copied: a table's text can be as
// large as what is read from it.
struct InputTextView {
    // References, so both strings must outlive the view. The callers build it as a temporary
    // around strings they hold for the whole call.
    const std::string& name;
    const std::string& text;
};

// A BIOM file: its sparse cells straight to the data set, with the groups
// of a groups file or of its own sample metadata.
std::string parse_biom_input(const InputTextView& input, const InputOptions& options, CommunityData& data,
                             std::vector<std::string>& notes) {
    if (options.species_rows)
        return input.name + ": --species-rows is for text tables; a BIOM file's samples are always the sites";
    if (!options.skipped_columns.empty())
        return input.name + ": --skip-column is for text tables; a BIOM file holds counts only";
    // The column name has two meanings: alone it names a field of the file's own sample metadata,
    // and with a groups file it names a column of that file, which groups_of_sites handles below.
    if (options.groups == nullptr && !options.group_column.empty())
        return community_data_from_biom_metadata(input.name, input.text, options.group_column, data, notes);
    SparseTable table;
    if (std::string problem = parse_biom(input.name, input.text,
                                         unused_metadata_reason(options.groups != nullptr, options.face), table, notes);
        !problem.empty())
        return problem;
    SiteGroups groups;
    if (std::string problem = groups_of_sites(options, table.site_names, groups, notes); !problem.empty())
        return problem;
    return community_data_from_sparse(table, groups, input.name, biom_words(), data);
}

}  // namespace

bool is_data_file_text(const std::string& text) {
    // The mark's bytes are not white space and would otherwise become part of the first word.
    size_t position = byte_order_mark_size(text);
    // Commas do not end a word, so a header such as "samples,1,2" is a single word here and the
    // text is not taken for a data file.
    if (next_word(text, position) != "samples") return false;
    // Nothing after it: a data file cut short, since a table has lines below its header.
    const std::string_view second = next_word(text, position);
    return second.empty() || is_signed_digits(second);
}

namespace {

std::string parse_input_text(const InputTextView& input, const InputOptions& options, CommunityData& data,
                             std::vector<std::string>& warnings, std::vector<std::string>& notes) {
    // An explicit format settles only whether this is a data file: a BIOM file is still told by
    // its content below, even when a table was asked for.
    const bool data_file =
        options.format == InputFormat::automatic ? is_data_file_text(input.text) : options.format == InputFormat::data;
    if (data_file) {
        if (options.groups != nullptr)
            return input.name + ": --groups is for community tables; a data file carries its own groups";
        if (!options.group_column.empty())
            return input.name + ": " + group_column_word(options.face) +
                   " is for community tables; a data file carries its own groups";
        if (options.species_rows)
            return input.name + ": --species-rows is for community tables; this is a nullrich data file";
        if (!options.skipped_columns.empty())
            return input.name + ": --skip-column is for community tables; this is a nullrich data file";
        // The only branch that can add to `warnings`; the other two report through `notes` alone.
        std::string problem = parse_batch_data(input.text, input.name, data, &warnings);
        // A tab-separated table whose species are numbered, with a header like "samples, 1, 2"
        // split by tabs, is taken for a data file. The hint is added only when the format was
        // guessed and the first line holds a delimiter.
        if (!problem.empty() && options.format == InputFormat::automatic && first_line_has_delimiter(input.text))
            problem +=
                " (read as a nullrich data file, since it starts with \"samples\" and a number; --format "
                "table reads it as a table)";
        return problem;
    }
    if (is_biom_file(input.text)) return parse_biom_input(input, options, data, notes);
    // BIOM input has already returned, so a column name without a groups file has nothing to refer
    // to.
    if (options.groups == nullptr && !options.group_column.empty())
        return input.name + ": " + group_column_word(options.face) + " names a column of " + groups_word(options.face) +
               " (a sample metadata table), or a BIOM file's sample metadata; this is a text table: give " +
               groups_word(options.face) + " too";
    SparseTable table;
    TableLayout layout;
    layout.species_rows = options.species_rows;
    // Lets a first label "#OTU ID" switch to species as lines even when the option is off, and a
    // last column of lineages be skipped.
    layout.otu_table_conventions = true;
    layout.skipped_columns = options.skipped_columns;
    // This parser clears `notes` before it starts, so it must run before the groups are read,
    // whose notes are appended.
    if (std::string problem = parse_community_table(input.text, input.name, layout, table, notes); !problem.empty())
        return problem;
    if (std::string problem = sites_written_alike(table.site_names, input.name); !problem.empty()) return problem;
    SiteGroups groups;
    if (std::string problem = groups_of_sites(options, table.site_names, groups, notes); !problem.empty())
        return problem;
    return community_data_from_sparse(table, groups, input.name, SparseWords{}, data);
}

}  // namespace

std::string parse_community_input(const InputText& input, const InputOptions& options, CommunityData& data,
                                  std::vector<std::string>& warnings, std::vector<std::string>& notes) {
    return parse_input_text({input.name, input.text}, options, data, warnings, notes);
}

CommunityData read_community(const std::string& name, const std::string& text, const ReadOptions& options,
                             ReadMessages& messages, const std::string* groups_text, const std::string& groups_name) {
    // Declared outside the `if` below because the options keep a pointer to it, which must stay
    // valid through the parse.
    InputText groups;
    InputOptions input_options;
    input_options.format = options.format;
    input_options.species_rows = options.species_rows;
    input_options.skipped_columns = options.skipped_columns;
    input_options.group_column = options.group_column;
    input_options.face = options.face;
    if (groups_text != nullptr) {
        groups = InputText{groups_name, *groups_text};
        input_options.groups = &groups;
    }
    CommunityData data;
    // Running out of memory during the parse reaches callers as an Error that names the input,
    // like a refusal.
    try {
        if (std::string problem =
                parse_input_text({name, text}, input_options, data, messages.warnings, messages.notes);
            !problem.empty())
            throw Error(ErrorCode::invalid_data, problem);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::out_of_memory, name + ": not enough memory to read it");
    }
    return data;
}

std::vector<std::string> read_group_labels(const std::string& name, const std::string& text,
                                           const std::vector<std::string>& site_names, const ReadOptions& options,
                                           ReadMessages& messages) {
    SiteGroups groups;
    if (std::string problem = parse_site_groups(
            text, name, site_names, GroupsLayout{options.group_column, options.face}, groups, messages.notes);
        !problem.empty())
        throw Error(ErrorCode::invalid_data, problem);
    // Labels follow the order of `site_names`, and start empty.
    std::vector<std::string> labels(site_names.size());
    for (size_t i = 0; i < labels.size(); ++i)
        if (const auto group = static_cast<size_t>(groups.group_of_site[i]); group < groups.group_names.size())
            labels[i] = groups.group_names[group];
    return labels;
}

CommunityData read_biom(const std::string& path, const ReadOptions& options, ReadMessages& messages,
                        const std::string* groups_text, const std::string& groups_name) {
    // The path doubles as the name in messages. The content is told apart again as for other
    // input, so `options.format` still applies.
    return read_community(path, read_biom_bytes(path), options, messages, groups_text, groups_name);
}

}  // namespace nullrich
