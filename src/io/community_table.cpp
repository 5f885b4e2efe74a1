#include "community_table.h"

#include <csv.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "nullrich/community.h"
#include "shown_text.h"
#include "text_encoding.h"
#include "whole_number.h"

namespace nullrich {

namespace {

// A cell's count; a table's total may pass it, up to TOTAL_LIMIT.
constexpr int64_t COUNT_LIMIT = std::numeric_limits<int32_t>::max();

std::string counted(int64_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string at_line(const std::string& display_name, int64_t line) {
    return display_name + ":" + std::to_string(line) + ": ";
}

// A CRLF pair is one line break; so is a lone CR, as old Mac spreadsheets end lines.
int64_t count_line_breaks(std::string_view text) {
    int64_t breaks = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++breaks;
    return breaks;
}

// ---- Delimiter detection

struct DelimiterTally {
    int64_t tabs = 0, commas = 0, semicolons = 0, space_gaps = 0;
    bool blank = true;
};

// Tallies the candidates outside quotes on the line starting at `position`, and moves past the line.
DelimiterTally tally_line(std::string_view text, size_t& position) {
    DelimiterTally tally;
    bool quoted = false, gap_open = false;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (quoted) {
            quoted = c != '"';
            continue;
        }
        if (c == '\n' || c == '\r') break;
        if (c == ' ') {
            gap_open = !tally.blank;
            continue;
        }
        if (gap_open) ++tally.space_gaps;
        gap_open = false;
        tally.blank = false;
        if (c == '"') quoted = true;
        if (c == '\t') ++tally.tabs;
        if (c == ',') ++tally.commas;
        if (c == ';') ++tally.semicolons;
    }
    if (position < text.size() && text[position] == '\r') ++position;
    if (position < text.size() && text[position] == '\n') ++position;
    return tally;
}

const char* delimiter_shown(char delimiter) {
    return delimiter == '\t' ? "tabs" : delimiter == ',' ? "\",\"" : "\";\"";
}

// Tab, comma or semicolon: the most frequent in the header, ties broken by
// the line below it (the header may be a single name, as write.table leaves
// out the site column's label). Spaces only without any of them, since names
// often contain spaces. Refused when the two lines leave it open, or when
// the line below holds none of the header's delimiter but another one: a
// guess would turn a decimal comma into a field, or a field into part of a
// name. `text` starts on line `first_line`. Returns "" with `delimiter` set,
// or the refusal.
std::string choose_delimiter(std::string_view text, int64_t first_line, const std::string& display_name,
                             char& delimiter) {
    DelimiterTally lines[2];
    int64_t line_numbers[2] = {0, 0};
    int n_lines = 0;
    size_t position = 0;
    while (n_lines < 2 && position < text.size()) {
        const size_t start = position;
        const DelimiterTally tally = tally_line(text, position);
        if (tally.blank) continue;
        line_numbers[n_lines] = first_line + count_line_breaks(text.substr(0, start));
        lines[n_lines++] = tally;
    }
    const DelimiterTally& header = lines[0];
    const DelimiterTally& below = lines[1];
    struct Candidate {
        int64_t in_header, in_below;
        char delimiter;
    };
    Candidate candidates[] = {{header.tabs, below.tabs, '\t'},
                              {header.commas, below.commas, ','},
                              {header.semicolons, below.semicolons, ';'}};
    std::stable_sort(std::begin(candidates), std::end(candidates), [](const Candidate& a, const Candidate& b) {
        return std::pair(a.in_header, a.in_below) > std::pair(b.in_header, b.in_below);
    });
    const Candidate& best = candidates[0];
    const Candidate& second = candidates[1];
    delimiter = best.delimiter;
    if (best.in_header == 0 && best.in_below == 0) {
        delimiter = header.space_gaps > 0 || below.space_gaps > 0 ? ' ' : ',';
        return "";
    }
    const std::string pair_shown =
        std::string(delimiter_shown(best.delimiter)) + " and " + delimiter_shown(second.delimiter);
    if (best.in_header == 0 && second.in_below > 0)
        return at_line(display_name, line_numbers[1]) + "cannot tell the delimiter: the header (line " +
               std::to_string(line_numbers[0]) + ") is a single name and this line holds both " + pair_shown +
               " (a decimal comma?); write numbers with a decimal point, or quote fields that hold a delimiter";
    if (best.in_header == second.in_header && best.in_below == second.in_below)
        return at_line(display_name, line_numbers[0]) + "cannot tell the delimiter: this line and the next hold " +
               pair_shown + " as often; quote fields that hold a delimiter";
    if (best.in_below == 0 && second.in_below > 0)
        return at_line(display_name, line_numbers[1]) + "this line is split by " + delimiter_shown(second.delimiter) +
               " but the header (line " + std::to_string(line_numbers[0]) + ") by " + delimiter_shown(best.delimiter) +
               "; use one delimiter throughout";
    return "";
}

// ---- Splitting into records (libcsv)

// Takes one non-blank line's fields, how many it has, and its number; returns
// "" or a refusal. Past the reader's `most_fields_kept` fields are counted,
// not kept: a line far longer than the header costs no memory.
using RecordReader = std::function<std::string(const std::vector<std::string>& fields, size_t n_fields, int64_t line)>;

struct Splitter {
    Splitter(const RecordReader& record_reader, const size_t& most_kept, bool spaces_are_delimiter)
        : reader(record_reader), most_fields_kept(most_kept), spaces_delimit(spaces_are_delimiter) {}
    const RecordReader& reader;
    const size_t& most_fields_kept;
    bool spaces_delimit;
    std::vector<std::string> fields;
    size_t n_fields = 0;
    int64_t line = 1;         // where the parser is
    int64_t record_line = 1;  // where the current record began
    bool after_cr = false;
    std::string refusal;
};

void take_field(void* bytes, size_t size, void* state) {
    Splitter& splitter = *static_cast<Splitter*>(state);
    if (!splitter.refusal.empty()) return;
    splitter.after_cr = false;
    // Unquoted and empty: with spaces as delimiter, part of a run of spaces.
    if (bytes == nullptr && splitter.spaces_delimit) return;
    const std::string_view field =
        bytes == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(bytes), size);
    ++splitter.n_fields;
    if (splitter.fields.size() < splitter.most_fields_kept) splitter.fields.emplace_back(field);
    splitter.line += count_line_breaks(field);  // line breaks inside quotes
}

// libcsv reports every line end (CSV_REPALL_NL), blank lines as records with
// no fields, and CRLF as a record ended by CR then an empty one ended by LF.
void end_record(int terminator, void* state) {
    Splitter& splitter = *static_cast<Splitter*>(state);
    if (!splitter.refusal.empty()) return;
    const bool lf_of_crlf = terminator == '\n' && splitter.after_cr && splitter.n_fields == 0;
    if (splitter.n_fields > 0)
        splitter.refusal = splitter.reader(splitter.fields, splitter.n_fields, splitter.record_line);
    splitter.fields.clear();
    splitter.n_fields = 0;
    if (terminator != -1 && !lf_of_crlf) ++splitter.line;
    splitter.after_cr = terminator == '\r';
    splitter.record_line = splitter.line;
}

// Fed in slices, so that parsing stops at the first refusal. `text` starts
// on line `first_line`.
std::string split_records(std::string_view text, int64_t first_line, char delimiter, const std::string& display_name,
                          const size_t& most_fields_kept, const RecordReader& reader) {
    constexpr size_t SLICE = size_t{1} << 20;
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL | CSV_EMPTY_IS_NULL) != 0)
        return display_name + ": cannot start the CSV parser";
    csv_set_delim(&parser, static_cast<unsigned char>(delimiter));
    Splitter splitter(reader, most_fields_kept, delimiter == ' ');
    splitter.line = splitter.record_line = first_line;
    std::string failure;
    size_t done = 0;
    while (done < text.size() && splitter.refusal.empty() && failure.empty()) {
        const size_t slice = std::min(SLICE, text.size() - done);
        const size_t parsed = csv_parse(&parser, text.data() + done, slice, take_field, end_record, &splitter);
        done += parsed;
        if (parsed == slice) continue;
        if (csv_error(&parser) == CSV_EPARSE)
            failure = at_line(display_name, first_line + count_line_breaks(text.substr(0, done))) +
                      "misplaced quote: quote a whole field, and double each quote inside it";
        else
            failure = display_name + ": " + csv_strerror(csv_error(&parser));
    }
    if (failure.empty() && splitter.refusal.empty() && csv_fini(&parser, take_field, end_record, &splitter) != 0)
        failure = at_line(display_name, splitter.line) + "a quoted field is not closed by the end of the file";
    csv_free(&parser);
    return splitter.refusal.empty() ? failure : splitter.refusal;
}

// The text to parse, or a refusal in `refusal`.
std::string_view without_byte_order_mark(const std::string& text, const std::string& display_name,
                                         std::string& refusal) {
    const std::string_view view(text);
    if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF"))
        refusal = display_name + ": the file is UTF-16 text; save it as UTF-8 or plain CSV";
    return view.substr(byte_order_mark_size(view));
}

// ---- Comment lines

// QIIME writes its tables from .biom files under a line of its own,
// "# Constructed from biom file", above a header that starts with # too
// ("#OTU ID"). Lines at the top that start with # and hold no tab, comma or
// semicolon are comments when a line of that form follows them: a header
// or a line of counts holds a delimiter, so neither is taken for a comment
// (and in a table split by spaces, nothing is). Returns where the header's
// line starts, 0 without comments. A metadata table's header need not start
// with # (`any_header`): there the first line that is not such a comment, if
// any, is the header, with or without comments above it.
size_t after_comment_lines(std::string_view text, bool any_header = false) {
    const auto holds_a_delimiter = [](std::string_view line) {
        return line.find_first_of("\t,;") != std::string_view::npos;
    };
    size_t position = 0, header = 0;
    bool comments = false;
    while (position < text.size()) {
        const size_t end = std::min(text.find_first_of("\r\n", position), text.size());
        const std::string_view line = text.substr(position, end - position);
        const bool blank = line.find_first_not_of(' ') == std::string_view::npos;
        if (!blank) {
            if (!line.starts_with('#') || holds_a_delimiter(line)) {
                if (any_header || (comments && line.starts_with('#'))) header = position;
                break;
            }
            comments = true;
        }
        position = end;
        if (position < text.size() && text[position] == '\r') ++position;
        if (position < text.size() && text[position] == '\n') ++position;
    }
    return header;
}

// ---- Counts

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "" with `count` set, or why the field is not a count, e.g. `is negative: "-3"`.
std::string read_count(std::string_view field, int32_t& count) {
    field = trimmed(field);
    if (field.empty()) return "is empty";
    // Plain digits, as nearly every count is written, cannot exceed the limit below ten of them.
    if (field.size() < 10 && field.find_first_not_of("0123456789") == std::string_view::npos) {
        std::from_chars(field.data(), field.data() + field.size(), count);
        return "";
    }
    if (is_missing_marker(field)) return "is missing: " + shown_token(field);
    const WholeNumber number = read_whole_number(field);
    if (number.kind == WholeNumber::not_a_number) return "is not a number: " + shown_token(field);
    if (number.negative) return "is negative: " + shown_token(field);
    if (number.kind == WholeNumber::fraction) return "is not a whole number: " + shown_token(field);
    if (number.kind == WholeNumber::too_large || number.value > COUNT_LIMIT)
        return "is out of range: " + shown_token(field);
    count = static_cast<int32_t>(number.value);
    return "";
}

// ---- Tables

// The file's lines and columns, before they are given the roles of sites and species.
struct TableReading {
    std::string display_name;
    const TableLayout* layout = nullptr;
    bool species_rows = false;  // as given, or as the header tells
    std::vector<std::string>* notes = nullptr;
    std::string line_role = "site", line_roles = "sites", column_role = "species", column_roles = "species";
    std::vector<std::string> header;
    int64_t header_line = 0;
    size_t most_fields_kept = SIZE_MAX;  // the header's length is not known before it
    bool have_columns = false;
    bool header_one_short = false;
    bool first_fields_all_counts = true;
    std::vector<std::string> column_names;  // every column of counts in the header, skipped or not
    std::vector<char> column_skipped;       // per column name
    size_t n_skipped = 0;
    std::vector<std::string> line_names;
    std::unordered_map<std::string, int64_t> line_of_name;
    // The counts above zero, line by line: line i's are cells line_start[i] ..
    // line_start[i + 1] - 1, each a column (of those read) and its count. A
    // sequencing table is mostly zeros, and a dense copy of it would take
    // several times the memory of its text.
    std::vector<int64_t> line_start{0};
    std::vector<int32_t> cell_column;
    std::vector<int32_t> cell_count;
    int64_t total = 0;
    // Bounds on the lines still to come and on the counts the text can
    // hold, so that the cells are sized once rather than grown to twice their need.
    size_t lines_at_most = 0, counts_at_most = 0;
};

void take_species_rows(TableReading& reading) {
    reading.species_rows = true;
    reading.line_role = "species";
    reading.line_roles = "species";
    reading.column_role = "site";
    reading.column_roles = "sites";
}

// QIIME's label of the first column: the lines are OTUs.
bool is_otu_id_label(const std::string& label) {
    return equals_ignoring_case(label, "#otu id") || equals_ignoring_case(label, "#otuid");
}

// The taxa's lineages, as biom convert (--header-key taxonomy) and QIIME 1 name them.
bool is_lineage_label(const std::string& label) {
    return equals_ignoring_case(label, "taxonomy") || equals_ignoring_case(label, "consensus lineage");
}

// Marks the columns to skip and notes each, in the header's order: those
// the layout names, and, under the OTU table conventions, a last column of
// lineages. "" or the refusal of a name that is not in the header, of
// lineages over sites as lines, or of a header left with nothing to read.
std::string skip_columns(TableReading& reading) {
    const std::string at = at_line(reading.display_name, reading.header_line);
    const std::vector<std::string>& names = reading.column_names;
    enum : char { read = 0, asked = 1, lineages = 2 };
    reading.column_skipped.assign(names.size(), read);
    for (const std::string& name : reading.layout->skipped_columns) {
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) return at + "the header names no column " + shown_token(name) + " to skip";
        reading.column_skipped[static_cast<size_t>(found - names.begin())] = asked;
    }
    if (reading.layout->otu_table_conventions && is_lineage_label(names.back()) &&
        reading.column_skipped.back() == read) {
        if (!reading.species_rows)
            return at + "the last column, " + shown_token(names.back()) +
                   ", names the taxa's lineages, so the taxa are the lines: give --species-rows";
        reading.column_skipped.back() = lineages;
    }
    for (size_t j = 0; j < names.size(); ++j) {
        reading.n_skipped += reading.column_skipped[j] != read;
        if (reading.column_skipped[j] == asked)
            reading.notes->push_back(at + "column " + shown_token(names[j]) + " is skipped, as --skip-column asks");
        if (reading.column_skipped[j] == lineages)
            reading.notes->push_back(at + "column " + shown_token(names[j]) +
                                     " is skipped: it holds the taxa's lineages, not counts");
    }
    if (reading.n_skipped == names.size())
        return at + "the header names no " + reading.column_roles + " besides the skipped columns";
    return "";
}

std::string take_column_names(TableReading& reading, size_t first) {
    const std::string at = at_line(reading.display_name, reading.header_line);
    reading.column_names.assign(reading.header.begin() + static_cast<std::ptrdiff_t>(first), reading.header.end());
    reading.have_columns = true;
    // Above a column of names (not in write.table's layout, which leaves its label out).
    if (first == 1 && !reading.species_rows && reading.layout->otu_table_conventions &&
        is_otu_id_label(reading.header[0])) {
        take_species_rows(reading);
        reading.notes->push_back(at + "the first column is " + shown_token(reading.header[0]) +
                                 ": taxa are read as lines and samples as columns, as --species-rows reads them");
    }
    if (reading.column_names.empty()) return at + "the header names no " + reading.column_roles;
    std::unordered_map<std::string_view, size_t> index_of_name;
    for (size_t i = 0; i < reading.column_names.size(); ++i) {
        const std::string& name = reading.column_names[i];
        if (name.empty()) return at + "the name of " + reading.column_role + " " + std::to_string(i + 1) + " is empty";
        if (const std::string problem = check_name(reading.column_role, name); !problem.empty()) return at + problem;
        const auto [earlier, inserted] = index_of_name.emplace(name, i);
        if (!inserted)
            return at + "the header names " + reading.column_role + " " + shown_token(name) + " twice (" +
                   reading.column_roles + " " + std::to_string(earlier->second + 1) + " and " + std::to_string(i + 1) +
                   ")";
    }
    return skip_columns(reading);
}

std::string take_counts(TableReading& reading, const std::vector<std::string>& fields, int64_t line) {
    if (reading.cell_count.capacity() == 0) {
        const size_t kept = reading.column_names.size() - reading.n_skipped;
        const size_t cells_at_most = std::min(reading.lines_at_most * kept, reading.counts_at_most);
        reading.cell_column.reserve(cells_at_most);
        reading.cell_count.reserve(cells_at_most);
        reading.line_start.reserve(reading.lines_at_most + 1);
    }
    int32_t column = 0;
    for (size_t j = 1; j < fields.size(); ++j) {
        if (reading.column_skipped[j - 1]) continue;
        int32_t count = 0;
        if (const std::string problem = read_count(fields[j], count); !problem.empty())
            return at_line(reading.display_name, line) + "column " + shown_token(reading.column_names[j - 1]) +
                   ": count " + problem;
        reading.total += count;
        if (reading.total > TOTAL_LIMIT)
            return at_line(reading.display_name, line) + "column " + shown_token(reading.column_names[j - 1]) +
                   ": the counts add up to more than " + std::to_string(TOTAL_LIMIT) +
                   ", the most individuals a data set may hold";
        if (count > 0) {
            reading.cell_column.push_back(column);
            reading.cell_count.push_back(count);
        }
        ++column;
    }
    reading.line_start.push_back(static_cast<int64_t>(reading.cell_count.size()));
    return "";
}

// Labels that name a column of site (or species) names, never a species:
// with one of them above it, a first column of numbers is a column of names.
// "X" and "Unnamed: 0" are what R's read.csv and pandas' read_csv call a
// column of row names whose label was empty.
bool is_names_column_label(const std::string& label) {
    if (label == "X" || label == "Unnamed: 0") return true;
    std::string word;
    for (char c : label.substr(label.starts_with('#') ? 1 : 0))
        word += c == ' ' || c == '.' || c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word.ends_with("_id")) word.resize(word.size() - 3);
    if (word.size() > 2 && word.ends_with("id")) word.resize(word.size() - 2);  // QIIME's "#SampleID"
    const std::string singular = word.ends_with('s') ? word.substr(0, word.size() - 1) : word;
    for (const char* known : {"site", "plot", "sample", "station", "quadrat", "transect", "id", "species", "taxon",
                              "taxa", "otu", "asv", "feature"})
        if (word == known || singular == known) return true;
    return false;
}

// pandas' to_csv(index=False) and R's write.csv(row.names = FALSE) leave out
// the column of site names: the first species would be taken for it, and its
// counts for the sites' names. Such a table has a header as long as its
// lines, a first label like the others, and numbers down the first column.
bool lacks_its_names_column(const TableReading& reading) {
    return reading.first_fields_all_counts && !reading.header_one_short && !reading.line_names.empty() &&
           !reading.header[0].empty() && !is_names_column_label(reading.header[0]);
}

std::string names_column_refusal(const TableReading& reading) {
    return at_line(reading.display_name, reading.header_line) + "the first column, " + shown_token(reading.header[0]) +
           ", holds only whole numbers, as if the table had been written without " + "its " + reading.line_role +
           " names and this were a " + reading.column_role +
           ". Write the table with them: pandas df.to_csv(path) (keep index=True), R write.csv(x, path) (keep " +
           "row.names = TRUE). If these numbers are the " + reading.line_roles +
           "' names, leave the first field of the header empty or call it \"" + reading.line_role + "\"";
}

bool is_count(std::string_view field) {
    int32_t count = 0;
    return read_count(field, count).empty();
}

std::string take_table_line(TableReading& reading, const std::vector<std::string>& fields, size_t n_fields,
                            int64_t line) {
    if (reading.header.empty()) {
        reading.header = fields;
        reading.header_line = line;
        reading.most_fields_kept = n_fields + 1;  // one more in write.table's layout
        return "";
    }
    if (!reading.have_columns) {
        // write.table's layout: the header leaves out the site column's label. Not when the header starts with
        // an empty label (write.csv's layout), nor when the extra field is empty: a stray delimiter at the end.
        reading.header_one_short =
            n_fields == reading.header.size() + 1 && !reading.header[0].empty() && !fields.back().empty();
        const size_t first = reading.header_one_short ? 0 : 1;
        if (const std::string refusal = take_column_names(reading, first); !refusal.empty()) return refusal;
        reading.most_fields_kept = reading.column_names.size() + 1;
    }
    const std::string at = at_line(reading.display_name, line);
    const std::string& name = fields[0];
    if (n_fields != reading.column_names.size() + 1)
        return at + reading.line_role + " " + shown_token(name) + " has " +
               counted(static_cast<int64_t>(n_fields) - 1, "count") + ", expected " +
               std::to_string(reading.column_names.size()) + " (one per " + reading.column_role +
               (reading.n_skipped > 0 ? " or skipped column)" : ")");
    if (const std::string problem = check_name(reading.line_role, name); !problem.empty()) return at + problem;
    reading.first_fields_all_counts = reading.first_fields_all_counts && is_count(name);
    const auto [earlier, inserted] = reading.line_of_name.emplace(name, line);
    if (!inserted) {
        // Counts repeat, names do not: the likelier mistake is the missing column of names.
        if (lacks_its_names_column(reading)) return names_column_refusal(reading);
        return at + reading.line_role + " " + shown_token(name) + " is also on line " + std::to_string(earlier->second);
    }
    reading.line_names.push_back(name);
    return take_counts(reading, fields, line);
}

std::string finish_table(TableReading& reading) {
    if (reading.header.empty()) return reading.display_name + ": the file is empty";
    if (!reading.have_columns) {
        if (const std::string refusal = take_column_names(reading, 1); !refusal.empty()) return refusal;
        return reading.display_name + ": the table has no " + reading.line_roles + " (no lines below the header)";
    }
    if (lacks_its_names_column(reading)) return names_column_refusal(reading);
    return "";
}

// The cells read line by line, regrouped column by column (a counting sort:
// within a column the lines stay in order).
void cells_by_column(const TableReading& reading, size_t n_columns, std::vector<int64_t>& column_start,
                     std::vector<int32_t>& cell_line, std::vector<int32_t>& cell_count) {
    column_start.assign(n_columns + 1, 0);
    for (const int32_t column : reading.cell_column) ++column_start[static_cast<size_t>(column) + 1];
    for (size_t j = 0; j < n_columns; ++j) column_start[j + 1] += column_start[j];
    std::vector<int64_t> next(column_start.begin(), column_start.end() - 1);
    cell_line.resize(reading.cell_column.size());
    cell_count.resize(reading.cell_column.size());
    const size_t n_lines = reading.line_start.size() - 1;
    for (size_t i = 0; i < n_lines; ++i)
        for (int64_t e = reading.line_start[i]; e < reading.line_start[i + 1]; ++e) {
            const auto at =
                static_cast<size_t>(next[static_cast<size_t>(reading.cell_column[static_cast<size_t>(e)])]++);
            cell_line[at] = static_cast<int32_t>(i);
            cell_count[at] = reading.cell_count[static_cast<size_t>(e)];
        }
}

// ---- Groups

struct GroupsReading {
    GroupsReading(const std::string& name, const GroupsLayout& groups_layout,
                  const std::vector<std::string>& site_names, SiteGroups& site_groups,
                  std::vector<std::string>& reader_notes)
        : display_name(name),
          layout(groups_layout),
          naming(site_names),
          line_of_site(site_names.size(), 0),
          groups(site_groups),
          notes(reader_notes) {}
    const std::string& display_name;
    const GroupsLayout& layout;
    GroupNaming naming;
    std::unordered_map<std::string, int32_t> index_of_group;
    std::vector<int64_t> line_of_site;  // 0 while not listed
    SiteGroups& groups;
    std::vector<std::string>& notes;
    size_t most_fields_kept = SIZE_MAX;  // the header's length is not known before it
    std::vector<std::string> header;
    int64_t header_line = 0;
    bool have_header = false;
    bool have_columns = false;   // the group column is chosen, on the first line below the header
    size_t fields_expected = 2;  // on every line below the header
    size_t group_field = 1;
};

// How the face names the option that chooses the group column.
std::string group_column_option(Face face) {
    return face == Face::r        ? "group_column = \"NAME\""
           : face == Face::python ? "group_column=\"NAME\""
                                  : "--group-column NAME";
}

// The header's names as a message lists them, at most 20.
std::string listed_columns(const std::vector<std::string>& names) {
    constexpr size_t MOST_SHOWN = 20;
    std::string list;
    for (size_t j = 0; j < names.size() && j < MOST_SHOWN; ++j) list += (j == 0 ? "" : ", ") + shown_token(names[j]);
    if (names.size() > MOST_SHOWN) list += ", ... (" + std::to_string(names.size()) + " in all)";
    return list;
}

std::string take_groups_header(GroupsReading& reading, const std::vector<std::string>& fields, size_t n_fields,
                               int64_t line) {
    reading.have_header = true;
    reading.header = fields;
    reading.header_line = line;
    reading.most_fields_kept = n_fields + 1;  // one more in write.table's layout
    const std::string at = at_line(reading.display_name, line);
    if (n_fields > 2 && reading.layout.group_column.empty())
        return at + "the header names " + std::to_string(n_fields) + " columns (" + listed_columns(fields) +
               "); a groups file has two, a site and its group. To take the groups from one column of a "
               "metadata table whose first column names the sites, give " +
               group_column_option(reading.layout.face);
    if (reading.naming.site_index(fields[0]) >= 0)
        return at + "the first line names site " + shown_token(fields[0]) +
               " of the table; the first line must be a header, such as site,group";
    return "";
}

// How the notes name a first column of sites that has no name.
constexpr const char* UNLABELLED_SITES = "the unlabelled first column";

// On the first line below the header: which field holds the groups. The
// header leaves out the sites' label when it is one field short and its
// first name is not empty (R's write.table); else the first column holds the
// sites. Says which columns were taken when a group column was named.
std::string choose_group_field(GroupsReading& reading, size_t n_fields) {
    reading.have_columns = true;
    const std::vector<std::string>& header = reading.header;
    const std::string& wanted = reading.layout.group_column;
    // Two columns, however the header names them.
    if (wanted.empty()) return "";
    const bool header_one_short = n_fields == header.size() + 1 && !header[0].empty();
    const size_t first_group = header_one_short ? 0 : 1;
    reading.fields_expected = header_one_short ? header.size() + 1 : std::max<size_t>(header.size(), 2);
    const std::string at = at_line(reading.display_name, reading.header_line);
    if (!header_one_short && header[0] == wanted)
        return at + "column " + shown_token(wanted) +
               " is the first column, which names the sites; name the column of the groups";
    std::vector<size_t> found;
    for (size_t j = first_group; j < header.size(); ++j)
        if (header[j] == wanted) found.push_back(j);
    if (found.empty())
        return at + "the header names no column " + shown_token(wanted) + "; its columns are " + listed_columns(header);
    if (found.size() > 1)
        return at + "the header names column " + shown_token(wanted) + " twice (columns " +
               std::to_string(found[0] + 1) + " and " + std::to_string(found[1] + 1) + ")";
    reading.group_field = found[0] + (header_one_short ? 1 : 0);
    // pandas writes an unnamed index under an empty name, R's write.table
    // leaves its label out: either way the first column has no name to show.
    const bool sites_unlabelled = header_one_short || header[0].empty();
    reading.notes.push_back(reading.display_name + ": groups from column " + shown_token(wanted) + ", sites from " +
                            (sites_unlabelled ? std::string(UNLABELLED_SITES) : "column " + shown_token(header[0])) +
                            (header.size() > 2 ? "; the other columns are not read" : ""));
    return "";
}

// A line whose first field starts with # and names no site: a comment, or
// a directive of QIIME 2's metadata such as "#q2:types".
bool is_comment_line(const GroupsReading& reading, const std::vector<std::string>& fields) {
    return !fields.empty() && fields[0].starts_with('#') && reading.naming.site_index(fields[0]) < 0;
}

std::string take_groups_line(GroupsReading& reading, const std::vector<std::string>& fields, size_t n_fields,
                             int64_t line) {
    if (!reading.have_header) return take_groups_header(reading, fields, n_fields, line);
    if (is_comment_line(reading, fields)) return "";
    if (!reading.have_columns)
        if (std::string problem = choose_group_field(reading, n_fields); !problem.empty()) return problem;
    const std::string at = at_line(reading.display_name, line);
    if (n_fields != reading.fields_expected)
        return at + "expected " + std::to_string(reading.fields_expected) +
               (reading.fields_expected == 2 ? " fields (a site and its group)" : " fields (one per column)") +
               ", found " + std::to_string(n_fields);
    const std::string& site = fields[0];
    const std::string& group = fields[reading.group_field];
    if (site.empty()) return at + "site name is empty";
    const int32_t index = reading.naming.site_index(site);
    if (index < 0) return at + "site " + shown_token(site) + " is not in the table";
    if (reading.line_of_site[index] != 0)
        return at + "site " + shown_token(site) + " is also on line " + std::to_string(reading.line_of_site[index]);
    reading.line_of_site[index] = line;
    if (group.empty() || is_missing_marker(group)) return "";
    if (has_control_character(group)) return at + "group name has a control character: " + shown_token(group);
    const auto [entry, inserted] =
        reading.index_of_group.emplace(group, static_cast<int32_t>(reading.groups.group_names.size()));
    if (inserted) {
        if (std::string problem = reading.naming.new_group_problem(group, line); !problem.empty()) return at + problem;
        reading.groups.group_names.push_back(group);
    }
    reading.groups.group_of_site[index] = entry->second;
    return "";
}

}  // namespace

std::string parse_community_table(const std::string& text, const std::string& display_name, const TableLayout& layout,
                                  SparseTable& table, std::vector<std::string>& notes) {
    table = SparseTable{};
    notes.clear();
    std::string refusal;
    std::string_view body = without_byte_order_mark(text, display_name, refusal);
    if (!refusal.empty()) return refusal;
    const size_t header_start = after_comment_lines(body);
    const int64_t first_line = 1 + count_line_breaks(body.substr(0, header_start));
    body.remove_prefix(header_start);
    TableReading reading;
    reading.display_name = display_name;
    reading.lines_at_most = static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) + 1;
    reading.counts_at_most = body.size() / 2 + 1;  // every count but the last takes a digit and a delimiter
    reading.layout = &layout;
    reading.notes = &notes;
    if (layout.species_rows) take_species_rows(reading);
    char delimiter = ',';
    if (refusal = choose_delimiter(body, first_line, display_name, delimiter); !refusal.empty()) return refusal;
    refusal = split_records(body, first_line, delimiter, display_name, reading.most_fields_kept,
                            [&reading](const std::vector<std::string>& fields, size_t n_fields, int64_t line) {
                                return take_table_line(reading, fields, n_fields, line);
                            });
    if (refusal.empty()) refusal = finish_table(reading);
    if (!refusal.empty()) {
        notes.clear();
        return refusal;
    }
    std::vector<std::string> columns_read;
    for (size_t j = 0; j < reading.column_names.size(); ++j)
        if (!reading.column_skipped[j]) columns_read.push_back(std::move(reading.column_names[j]));
    if (reading.species_rows) {
        table.site_names = std::move(columns_read);
        table.species_names = std::move(reading.line_names);
        table.entry_start = std::move(reading.line_start);
        table.entry_site = std::move(reading.cell_column);
        table.entry_count = std::move(reading.cell_count);
    } else {
        table.site_names = std::move(reading.line_names);
        table.species_names = std::move(columns_read);
        cells_by_column(reading, table.species_names.size(), table.entry_start, table.entry_site, table.entry_count);
    }
    return "";
}

std::string parse_community_table(const std::string& text, const std::string& display_name, const TableLayout& layout,
                                  CommunityTable& table, std::vector<std::string>& notes) {
    table = CommunityTable{};
    SparseTable sparse;
    if (std::string refusal = parse_community_table(text, display_name, layout, sparse, notes); !refusal.empty())
        return refusal;
    const size_t n_species = sparse.species_names.size();
    table.counts.assign(sparse.site_names.size() * n_species, 0);
    for (size_t s = 0; s < n_species; ++s)
        for (int64_t e = sparse.entry_start[s]; e < sparse.entry_start[s + 1]; ++e)
            table.counts[static_cast<size_t>(sparse.entry_site[static_cast<size_t>(e)]) * n_species + s] =
                sparse.entry_count[static_cast<size_t>(e)];
    table.site_names = std::move(sparse.site_names);
    table.species_names = std::move(sparse.species_names);
    return "";
}

std::string parse_community_table(const std::string& text, const std::string& display_name, bool species_rows,
                                  CommunityTable& table) {
    TableLayout layout;
    layout.species_rows = species_rows;
    std::vector<std::string> notes;
    return parse_community_table(text, display_name, layout, table, notes);
}

std::string parse_site_groups(const std::string& text, const std::string& display_name,
                              const std::vector<std::string>& site_names, const GroupsLayout& layout,
                              SiteGroups& groups, std::vector<std::string>& notes) {
    groups = SiteGroups{};
    std::string refusal;
    std::string_view body = without_byte_order_mark(text, display_name, refusal);
    if (!refusal.empty()) return refusal;
    const size_t header_start = after_comment_lines(body, true);
    const int64_t first_line = 1 + count_line_breaks(body.substr(0, header_start));
    body.remove_prefix(header_start);
    groups.group_of_site.assign(site_names.size(), -1);
    const size_t notes_before = notes.size();
    GroupsReading reading(display_name, layout, site_names, groups, notes);
    char delimiter = ',';
    if (refusal = choose_delimiter(body, first_line, display_name, delimiter); !refusal.empty()) {
        groups = SiteGroups{};
        return refusal;
    }
    refusal = split_records(body, first_line, delimiter, display_name, reading.most_fields_kept,
                            [&reading](const std::vector<std::string>& fields, size_t n_fields, int64_t line) {
                                return take_groups_line(reading, fields, n_fields, line);
                            });
    if (refusal.empty() && !reading.have_header) refusal = display_name + ": the file is empty";
    // A header alone: the named column must still be there.
    if (refusal.empty() && !reading.have_columns) refusal = choose_group_field(reading, reading.header.size());
    if (!refusal.empty()) {
        groups = SiteGroups{};
        notes.resize(notes_before);
        return refusal;
    }
    const int32_t no_group = static_cast<int32_t>(groups.group_names.size());
    for (int32_t& group : groups.group_of_site)
        if (group < 0) group = no_group;
    return "";
}

std::string parse_site_groups(const std::string& text, const std::string& display_name,
                              const std::vector<std::string>& site_names, SiteGroups& groups) {
    std::vector<std::string> notes;
    return parse_site_groups(text, display_name, site_names, GroupsLayout{}, groups, notes);
}

}  // namespace nullrich
