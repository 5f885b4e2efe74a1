// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "biom_reader.h"
// clang-format on

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string_view>

#include "biom_hdf5.h"
#include "csv_text.h"
#include "nullrich/error.h"
#include "shown_text.h"
#include "table_rules.h"
#include "text_encoding.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Defined only when the header is found. Without it, parse_biom_json is the short version further
// down that refuses each file.
#define NULLRICH_HAVE_JSON 1
#endif

namespace nullrich {

namespace {

// The eight bytes that open an HDF5 file. The array also holds a terminating NUL, so comparisons
// must give the length 8. They are looked for at the very start of the file only.
const char HDF5_SIGNATURE[] = "\x89HDF\r\n\x1a\n";
const std::string_view BIOM_JSON_FORMAT = "Biological Observation Matrix 1.";

// Steps over a byte order mark and then white space. A text with nothing else gives its size,
// which callers must test before they index.
size_t first_visible(const std::string& text) {
    const size_t start = byte_order_mark_size(text);
    const size_t found = text.find_first_not_of(" \t\r\n", start);
    return found == std::string::npos ? text.size() : found;
}

// Two files with the names checked, by the table reader's rules, in BIOM's words.
std::string names_problem(const std::string& name, SparseTable& table) {
    // The names are moved into a CommunityTable for the check and moved back before the result is
    // looked at, so no list is copied and `table` has its names again whether or not there is a
    // problem.
    CommunityTable names;
    names.site_names = std::move(table.site_names);
    names.species_names = std::move(table.species_names);
    std::string problem = table_names_problem(names);
    table.site_names = std::move(names.site_names);
    table.species_names = std::move(names.species_names);
    if (problem.empty()) return "";
    return name + ": " + problem + " (BIOM's samples are the sites, its observations the species)";
}

}  // namespace

bool is_hdf5_file(const std::string& bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), HDF5_SIGNATURE, 8) == 0;
}

// A quick look rather than a parse: the first visible character must be a brace, and the format's
// words may stand anywhere after it. Whether they really are the value of "format" is settled by
// checked_layout.
bool is_biom_json_text(const std::string& text) {
    const size_t start = first_visible(text);
    return start < text.size() && text[start] == '{' && text.find(BIOM_JSON_FORMAT, start) != std::string::npos;
}

bool is_biom_file(const std::string& bytes) {
    return is_hdf5_file(bytes) || is_biom_json_text(bytes);
}

SparseWords biom_words() {
    return SparseWords{"sample", "observation"};
}

// Both readers use this, so that equal numbers fall into the same group. The shortest form that
// reads back exactly is written: 2.0 gives "2", 0.1 gives "0.1" and 100000.0 gives "1e+05". The
// longest such form of a double has 24 characters, so the buffer of 32 is enough and the error
// code needs no test.
std::string metadata_number_label(double value) {
    if (!std::isfinite(value)) return csv_number(value);
    if (value == 0) value = 0;  // -0 is the same group as 0
    char buffer[32];
    char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, static_cast<size_t>(end - buffer));
}

// Has three forms: without a group key, the keys are skipped for the reason given; with one, the
// note tells where the groups come from, and names the other keys if there are any.
// `skipped_because` is read in the first form only.
std::string sample_metadata_note(const std::string& name, const std::string& keys, const std::string& group_key,
                                 const std::string& skipped_because) {
    if (group_key.empty()) return name + ": sample metadata (" + keys + ") is skipped: " + skipped_because;
    const std::string taken = "groups come from sample metadata " + shown_token(group_key);
    if (keys.empty()) return name + ": " + taken;
    return name + ": " + taken + "; the other sample metadata (" + keys + ") is skipped";
}

#ifdef NULLRICH_HAVE_JSON

namespace {

using json = nlohmann::json;
using Event = json::parse_event_t;

// A refusal raised inside the parser's callback, which can stop it only by a throw.
struct JsonRefusal {
    std::string cause;
};

// The top-level fields that tell the table's layout; "data" is read apart.
struct BiomHeader {
    json root;
    bool has_data = false;
    std::set<std::string> observation_metadata, sample_metadata;  // the metadata's keys, as seen
    std::string group_key;                                        // the sample metadata that gives the groups, or ""
    std::vector<json> group_values;  // its value in each sample, by the column's index; null where missing
    bool group_key_seen = false;
};

// The parser callback of the first reading: keeps all but the data and the
// metadata, whose keys it notes. Depths: 1 the top object's keys, 2 a row
// or column object, 3 its keys, 4 a metadata object's keys.
BiomHeader read_header(const std::string& bytes, const std::string& group_key) {
    BiomHeader header;
    header.group_key = group_key;
    std::set<std::string> top_keys;
    std::string top_key, item_key;
    size_t column_items = 0;
    auto keep = [&](int depth, Event event, json& parsed) {
        if (event == Event::key && depth == 1) {
            top_key = parsed.get<std::string>();
            // A repeated key is refused because the two readings would treat it differently. Two
            // "data" lists, for instance, would both reach DataReader and be joined into one
            // table.
            if (!top_keys.insert(top_key).second)
                throw JsonRefusal{"the key " + shown_token(top_key) + " is given twice"};
            // Returning false makes the parser drop the value, so the cells are not kept in this
            // reading. That "data" was there has to be noted apart, since the root will not show
            // it.
            if (top_key != "data") return true;
            header.has_data = true;
            return false;
        }
        if (top_key != "rows" && top_key != "columns") return true;
        const bool samples = top_key == "columns";
        // Counts the columns as they open, so inside a column its index is column_items - 1.
        if (samples && depth == 2 && event == Event::object_start) ++column_items;
        if (event == Event::key && depth == 3) item_key = parsed.get<std::string>();
        if (item_key != "metadata") return true;
        if (event == Event::key && depth == 4) {
            auto& keys = samples ? header.sample_metadata : header.observation_metadata;
            const std::string key = parsed.get<std::string>();
            // At most eight different keys are kept for the note. The group key is left out, as it
            // is reported as used and not as skipped.
            if (keys.size() < 8 && !(samples && key == header.group_key)) keys.insert(key);
        }
        const bool value_ends = event == Event::value || event == Event::object_end || event == Event::array_end;
        if (depth == 3 && value_ends) {
            // By now the metadata object is complete, so its value can be moved out before the
            // object is dropped. The list grows only as far as the last column that has the key:
            // if columns 1 and 3 of 4 have it, the list has three items with a null in the middle.
            // group_labels_of allows for that.
            if (samples && !header.group_key.empty() && parsed.is_object() && column_items > 0)
                if (const auto value = parsed.find(header.group_key); value != parsed.end()) {
                    header.group_key_seen = true;
                    if (header.group_values.size() < column_items) header.group_values.resize(column_items);
                    header.group_values[column_items - 1] = std::move(*value);
                }
            // The key is forgotten with its value, and returning false keeps the metadata out of
            // the root, where only the ids are wanted.
            item_key.clear();
            return false;
        }
        return true;
    };
    header.root = json::parse(bytes.begin(), bytes.end(), keep);
    return header;
}

// A value as the file gives it, cut short and with no control characters.
std::string shown_json(const json& value) {
    // Non-ASCII characters are escaped and invalid UTF-8 is replaced, since dump would otherwise
    // throw on the latter while a refusal is being written. The first and last characters that
    // shown_token gives are then taken off.
    const std::string token = shown_token(value.dump(-1, ' ', true, json::error_handler_t::replace));
    return token.substr(1, token.size() - 2);
}

// A field that must be a string; "" when it is missing.
std::string string_field(const json& root, const char* key) {
    // A missing field comes back as "" and is then refused by the tests in checked_layout, none of
    // which accepts "".
    const auto found = root.find(key);
    if (found == root.end()) return "";
    if (!found->is_string()) throw JsonRefusal{std::string("\"") + key + "\" is not a string: " + shown_json(*found)};
    return found->get<std::string>();
}

json required(const json& root, const char* key) {
    const auto found = root.find(key);
    if (found == root.end()) throw JsonRefusal{std::string("the field \"") + key + "\" is missing"};
    return *found;
}

int32_t shape_dimension(const json& shape, size_t index) {
    const json& value = shape[index];
    // A number such as 3.0 is refused, as it is not written as an integer. An unsigned value too
    // large for int64_t turns negative in the conversion and so fails the same test.
    if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > INT32_LIMIT)
        throw JsonRefusal{"\"shape\" is not two counts: " + shown_json(shape)};
    return static_cast<int32_t>(value.get<int64_t>());
}

// The ids of the rows or columns, as many as the shape says.
std::vector<std::string> item_ids(const json& root, const char* key, int32_t expected) {
    const json items = required(root, key);
    if (!items.is_array()) throw JsonRefusal{std::string("\"") + key + "\" is not a list"};
    if (items.size() != static_cast<size_t>(expected))
        throw JsonRefusal{std::string("\"") + key + "\" has " + std::to_string(items.size()) +
                          " items where \"shape\" says " + std::to_string(expected)};
    std::vector<std::string> ids;
    ids.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const json& item = items[i];
        // find is called on objects only; other items take the end iterator and are refused in the
        // next test. The item number in the message counts from 1.
        const auto id = item.is_object() ? item.find("id") : item.end();
        if (!item.is_object() || id == item.end() || !id->is_string())
            throw JsonRefusal{std::string("item ") + std::to_string(i + 1) + " of \"" + key +
                              "\" has no \"id\" string"};
        ids.push_back(id->get<std::string>());
    }
    return ids;
}

struct BiomLayout {
    bool dense = false;
    int32_t n_observations = 0, n_samples = 0;
};

// Checks the header from the first reading and fills the names in `table`, so that the second
// reading can check each cell against known sizes and name its row and column in a refusal.
BiomLayout checked_layout(const BiomHeader& header, SparseTable& table) {
    const json& root = header.root;
    if (!root.is_object()) throw JsonRefusal{"the file is not a JSON object"};
    const std::string format = string_field(root, "format");
    // Only the start is compared, so each 1.x version passes. The version after the point is not
    // looked at further.
    if (!format.starts_with(BIOM_JSON_FORMAT))
        throw JsonRefusal{"\"format\" is " + shown_token(format) + ", not \"Biological Observation Matrix 1.0\""};
    BiomLayout layout;
    const std::string matrix_type = string_field(root, "matrix_type");
    if (matrix_type != "sparse" && matrix_type != "dense")
        throw JsonRefusal{"\"matrix_type\" is " + shown_token(matrix_type) + ", not \"sparse\" or \"dense\""};
    layout.dense = matrix_type == "dense";
    const std::string element_type = string_field(root, "matrix_element_type");
    if (element_type != "int" && element_type != "float")
        throw JsonRefusal{"\"matrix_element_type\" is " + shown_token(element_type) +
                          ", not \"int\" or \"float\": the cells must be counts"};
    const json shape = required(root, "shape");
    if (!shape.is_array() || shape.size() != 2) throw JsonRefusal{"\"shape\" is not two counts: " + shown_json(shape)};
    layout.n_observations = shape_dimension(shape, 0);
    layout.n_samples = shape_dimension(shape, 1);
    table.species_names = item_ids(root, "rows", layout.n_observations);
    table.site_names = item_ids(root, "columns", layout.n_samples);
    // has_data is asked because read_header dropped the field itself from the root.
    if (!header.has_data) throw JsonRefusal{"the field \"data\" is missing"};
    return layout;
}

// The cells as the file gives them, before they are put species by species.
struct CellList {
    std::vector<int32_t> observation, sample, count;
};

// The parser callback of the second reading. Each entry of "data" is handled as its list closes
// and then dropped, so the JSON tree never holds more than one entry. Call finish() after the
// parse: sparse cells reach the table only there, while dense rows are written as they come.
class DataReader {
public:
    DataReader(const BiomLayout& layout, const SparseTable& table, SparseTable& out)
        : layout_(layout), names_(table), out_(out) {}

    bool operator()(int depth, Event event, json& parsed) {
        // Also settles the other top-level fields: false drops their values, which the first
        // reading has already used.
        if (depth == 1 && event == Event::key) {
            in_data_ = parsed.get<std::string>() == "data";
            return in_data_;
        }
        if (!in_data_ || depth == 0) return true;
        if (depth == 1 && event != Event::array_start && event != Event::array_end)
            throw JsonRefusal{"\"data\" is not a list"};
        // An object is refused at its end and not at its start, because only then does `parsed`
        // hold the value that the message shows.
        if (depth == 2 && (event == Event::value || event == Event::object_end))
            throw JsonRefusal{"data entry " + std::to_string(entries_ + 1) + " is not a list: " + shown_json(parsed)};
        if (depth == 2 && event == Event::array_end) {
            // Counted before the entry is read, so within sparse_cell and dense_row `entries_` is
            // the entry's number from 1, as entry_name shows it. The refusal above adds 1 because
            // its entry is not counted yet.
            ++entries_;
            layout_.dense ? dense_row(parsed) : sparse_cell(parsed);
            return false;
        }
        return true;
    }

    // Puts the cells species by species (a counting sort by observation).
    void finish() {
        if (layout_.dense) {
            // Catches too few rows; dense_row has already refused too many. Nothing is left to
            // sort, as the rows came in the order of the observations.
            if (entries_ != static_cast<size_t>(layout_.n_observations))
                throw JsonRefusal{"\"data\" has " + std::to_string(entries_) + " rows where \"shape\" says " +
                                  std::to_string(layout_.n_observations)};
            return;
        }
        std::vector<int64_t>& start = out_.entry_start;
        start.assign(static_cast<size_t>(layout_.n_observations) + 1, 0);
        // Counts go one place up so that the running sum turns them into starts. For cells of
        // observations 1, 0, 1 out of two, the counts 0, 1, 2 become the starts 0, 1, 3.
        for (int32_t observation : cells_.observation) ++start[static_cast<size_t>(observation) + 1];
        for (size_t s = 1; s < start.size(); ++s) start[s] += start[s - 1];
        // `next` holds the free place of each observation and moves on with each cell, while
        // `start` stays as it is. In the example it begins as 0, 1, and the three cells go to
        // places 1, 0 and 2. Cells of one observation keep the file's order.
        std::vector<int64_t> next(start.begin(), start.end() - 1);
        out_.entry_site.resize(cells_.count.size());
        out_.entry_count.resize(cells_.count.size());
        for (size_t e = 0; e < cells_.count.size(); ++e) {
            const auto at = static_cast<size_t>(next[static_cast<size_t>(cells_.observation[e])]++);
            out_.entry_site[at] = cells_.sample[e];
            out_.entry_count[at] = cells_.count[e];
        }
        // The unsorted copy is released here, since the reader itself lives on until
        // parse_biom_json leaves its try block.
        cells_ = CellList{};
    }

private:
    std::string entry_name() const { return "data entry " + std::to_string(entries_); }

    int32_t index_in(const json& value, int32_t size, const char* role) const {
        // Sizes of 0 refuse each index. Unsigned values beyond int64_t become negative in the
        // conversion and are refused as well.
        if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() >= size)
            throw JsonRefusal{entry_name() + ": the " + role + " index " + shown_json(value) + " is not one of 0 to " +
                              std::to_string(static_cast<int64_t>(size) - 1)};
        return static_cast<int32_t>(value.get<int64_t>());
    }

    int32_t count_of(const json& value, int32_t observation, int32_t sample) const {
        const std::string problem =
            value.is_number() ? count_problem(value.get<double>()) : "is not a number: " + shown_json(value);
        if (!problem.empty())
            throw JsonRefusal{entry_name() + ": observation " + shown_token(names_.species_names[observation]) +
                              ", sample " + shown_token(names_.site_names[sample]) + ": count " + problem};
        // The conversion must follow the check: turning a double outside the range of int32_t into
        // one is undefined behaviour.
        return static_cast<int32_t>(value.get<double>());
    }

    void sparse_cell(const json& entry) {
        // The length is tested before the three items are read by index. Both indices are then
        // checked before count_of, which uses them to look up names for its message.
        if (entry.size() != 3) throw JsonRefusal{entry_name() + " is not [row, column, value]: " + shown_json(entry)};
        const int32_t observation = index_in(entry[0], layout_.n_observations, "row");
        const int32_t sample = index_in(entry[1], layout_.n_samples, "column");
        cells_.observation.push_back(observation);
        cells_.sample.push_back(sample);
        cells_.count.push_back(count_of(entry[2], observation, sample));
    }

    void dense_row(const json& row) {
        const auto observation = static_cast<int32_t>(entries_ - 1);
        if (observation >= layout_.n_observations)
            throw JsonRefusal{"\"data\" has more rows than \"shape\" says (" + std::to_string(layout_.n_observations) +
                              ")"};
        if (row.size() != static_cast<size_t>(layout_.n_samples))
            throw JsonRefusal{entry_name() + " has " + std::to_string(row.size()) + " values where \"shape\" says " +
                              std::to_string(layout_.n_samples)};
        for (int32_t sample = 0; sample < layout_.n_samples; ++sample) {
            const int32_t count = count_of(row[static_cast<size_t>(sample)], observation, sample);
            // Zeros are not stored. The row 0, 5, 0, 2 adds the samples 1 and 3 with the counts 5
            // and 2. sparse_cell, by contrast, keeps a zero that the file spells out.
            if (count == 0) continue;
            out_.entry_site.push_back(sample);
            out_.entry_count.push_back(count);
        }
        // Written for each row, one with only zeros too: such a row repeats the previous end and
        // so has no entries.
        out_.entry_start.push_back(static_cast<int64_t>(out_.entry_site.size()));
    }

    BiomLayout layout_;
    // In parse_biom_json this and `out_` are the same table. That works because the names are only
    // read and the entry lists are the only part written.
    const SparseTable& names_;
    SparseTable& out_;
    CellList cells_;
    bool in_data_ = false;
    size_t entries_ = 0;
};

// The set gives the keys in sorted order, so the note does not depend on their order in the file.
std::string listed(const std::set<std::string>& keys) {
    std::string list;
    for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + shown_token(key);
    return list;
}

void note_metadata(const std::string& name, const BiomHeader& header, const std::string& skipped_because,
                   std::vector<std::string>& notes) {
    if (!header.observation_metadata.empty())
        notes.push_back(name + ": observation metadata (" + listed(header.observation_metadata) +
                        ") is skipped: the test needs only the counts");
    if (!header.sample_metadata.empty() || !header.group_key.empty())
        notes.push_back(sample_metadata_note(name, listed(header.sample_metadata), header.group_key, skipped_because));
}

// Each sample's label from its metadata value of the group key.
std::vector<std::string> group_labels_of(const BiomHeader& header, const std::vector<std::string>& sample_ids) {
    // The key is seen even if its value is null in each sample that has it. Such a file passes
    // here, and those labels stay empty.
    if (!header.group_key_seen) {
        if (header.sample_metadata.empty())
            throw JsonRefusal{"the samples carry no metadata, so none named " + shown_token(header.group_key) +
                              " to take the groups from"};
        throw JsonRefusal{"no sample has the metadata " + shown_token(header.group_key) + "; the samples have " +
                          listed(header.sample_metadata)};
    }
    std::vector<std::string> labels(sample_ids.size());
    // Both bounds are needed: group_values may end before the last sample when the final columns
    // lack the key. Those samples, like nulls in the middle, keep the label "".
    for (size_t i = 0; i < labels.size() && i < header.group_values.size(); ++i) {
        const json& value = header.group_values[i];
        if (value.is_string()) labels[i] = value.get<std::string>();
        if (value.is_number_integer()) labels[i] = std::to_string(value.get<int64_t>());
        // is_number_integer holds for unsigned values too, so this line replaces what the one
        // above wrote. That matters above the largest int64_t: 18446744073709551615 would
        // otherwise be labelled "-1".
        if (value.is_number_unsigned()) labels[i] = std::to_string(value.get<uint64_t>());
        if (value.is_number_float()) labels[i] = metadata_number_label(value.get<double>());
        if (value.is_boolean()) labels[i] = value.get<bool>() ? "true" : "false";
        if (value.is_structured())
            throw JsonRefusal{"sample " + shown_token(sample_ids[i]) + ": its metadata " +
                              shown_token(header.group_key) + " is " + (value.is_array() ? "a list" : "an object") +
                              ", not one label: " + shown_json(value)};
    }
    return labels;
}

// nlohmann's message without its "[json.exception...] " tag, on one line.
std::string parse_error_text(const json::exception& error) {
    std::string text = error.what();
    // A message that begins "[json.exception.parse_error.101] parse error" is thus shown from
    // "parse error" on. A text without the tag is left whole.
    if (const size_t tag_end = text.find("] "); text.starts_with("[json.") && tag_end != std::string::npos)
        text.erase(0, tag_end + 2);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return text;
}

// Where the JSON reader stopped, as "line L, column C". A number too large
// for a double stops the reader with no place in its message, so the text is
// read a second time, event by event, to find it.
struct ErrorPlace final : json::json_sax_t {
    size_t offset = 0;  // of the token's first byte
    bool found = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception&) override {
        // The parser gives the position after the token, so its length is taken off to reach the
        // first byte. If the token is longer than that, the offset falls back to 0.
        offset = position >= token.size() ? position - token.size() : 0;
        found = true;
        return false;
    }
};

std::string with_place(const std::string& bytes, const json::exception& error) {
    std::string text = parse_error_text(error);
    if (error.id != 406) return text;  // the syntax errors name their place themselves
    ErrorPlace place;
    json::sax_parse(bytes.begin(), bytes.end(), &place);
    if (!place.found) return text;
    const size_t offset = std::min(place.offset, bytes.size());
    const auto line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    const size_t line_start = offset == 0 ? 0 : bytes.rfind('\n', offset - 1) + 1;
    return text + " at line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

std::string parse_biom_json(const std::string& name, const std::string& bytes, const MetadataUse& use,
                            SparseTable& table, std::vector<std::string>& group_labels,
                            std::vector<std::string>& notes) {
    const std::string& group_key = use.group_key;
    table = SparseTable{};
    try {
        // This reading goes over the whole text, "data" included, so a syntax error anywhere stops
        // the job before a cell is stored.
        BiomHeader header = read_header(bytes, group_key);
        const BiomLayout layout = checked_layout(header, table);
        if (!group_key.empty()) group_labels = group_labels_of(header, table.site_names);
        note_metadata(name, header, use.skipped_because, notes);
        // The parsed header is released before the cells are read, to keep memory down. By now the
        // names are in `table` and the sizes in `layout`, so nothing needs it any more. The notes
        // and labels have to be made before this line.
        header = BiomHeader{};
        // The reader is given by reference to the parser below. The parser would otherwise work on
        // a copy of it, and finish() would find no cells.
        DataReader reader(layout, table, table);
        // What is left is the top object without its fields: the cells went to `reader`.
        const json emptied = json::parse(bytes.begin(), bytes.end(), std::ref(reader));
        reader.finish();
    } catch (const JsonRefusal& refusal) {
        // A refusal can leave part of the data in `table`, so it counts only when the returned
        // text is empty. The callers below return before they use it.
        return name + ": " + refusal.cause;
    } catch (const json::exception& error) {
        return name + ": not valid JSON: " + with_place(bytes, error);
    }
    return "";
}

}  // namespace

#else

namespace {

std::string parse_biom_json(const std::string& name, const std::string&, const MetadataUse&, SparseTable&,
                            std::vector<std::string>&, std::vector<std::string>&) {
    return name + ": a BIOM 1.0 (JSON) file, and this build of nullrich has no JSON reader (nlohmann-json)";
}

}  // namespace

#endif

std::string parse_biom(const std::string& name, const std::string& bytes, const MetadataUse& use, SparseTable& table,
                       std::vector<std::string>& group_labels, std::vector<std::string>& notes) {
    // Labels from an earlier call must not remain, as the readers fill the list only when a group
    // key is given.
    group_labels.clear();
    // What is not HDF5 goes to the JSON reader, which refuses it in its own words if it is
    // something else. The names are checked only after either reader has succeeded, so the same
    // rules hold for both formats.
    std::string problem = is_hdf5_file(bytes) ? parse_biom_hdf5(name, bytes, use, table, group_labels, notes)
                                              : parse_biom_json(name, bytes, use, table, group_labels, notes);
    if (!problem.empty()) return problem;
    return names_problem(name, table);
}

// For callers that take no groups from the file: the empty group key means that no labels are
// read, and the list for them is thrown away.
std::string parse_biom(const std::string& name, const std::string& bytes, const std::string& skipped_because,
                       SparseTable& table, std::vector<std::string>& notes) {
    std::vector<std::string> no_labels;
    return parse_biom(name, bytes, MetadataUse{"", skipped_because}, table, no_labels, notes);
}

// The reason that completes the note on skipped sample metadata. When groups were given it says
// where they come from; otherwise it names the option that would use the metadata, spelled as the
// caller's own interface spells it.
std::string unused_metadata_reason(bool groups_given, Face face) {
    if (groups_given) return face == Face::cli ? "groups come from a groups file" : "groups come from the groups given";
    const char* option = face == Face::r        ? "group_column = \"NAME\""
                         : face == Face::python ? "group_column=\"NAME\""
                                                : "--group-column NAME";
    return std::string("give ") + option + " to group the sites by one of them";
}

std::string community_data_from_biom(const std::string& name, const std::string& bytes,
                                     const std::vector<std::string>& group_labels, Face face, CommunityData& data,
                                     std::vector<std::string>& notes) {
    SparseTable table;
    if (std::string problem =
            parse_biom(name, bytes, unused_metadata_reason(!group_labels.empty(), face), table, notes);
        !problem.empty())
        return problem;
    // An empty list means that no groups were given and passes. Otherwise there must be one label
    // for each sample, which can be told only once the file has been read.
    if (!group_labels.empty() && group_labels.size() != table.site_names.size())
        return name + ": " + std::to_string(group_labels.size()) + " group labels for " +
               std::to_string(table.site_names.size()) + " samples";
    SiteGroups groups;
    if (std::string problem = site_groups_from_labels(group_labels, table.site_names, groups); !problem.empty())
        return name + ": " + problem;
    return community_data_from_sparse(table, groups, name, biom_words(), data);
}

std::string community_data_from_biom_metadata(const std::string& name, const std::string& bytes,
                                              const std::string& group_key, CommunityData& data,
                                              std::vector<std::string>& notes) {
    SparseTable table;
    std::vector<std::string> labels;
    // The reason is left empty because the note does not use it when a group key is given.
    if (std::string problem = parse_biom(name, bytes, MetadataUse{group_key, ""}, table, labels, notes);
        !problem.empty())
        return problem;
    SiteGroups groups;
    if (std::string problem = site_groups_from_labels(labels, table.site_names, groups); !problem.empty())
        return name + ": sample metadata " + shown_token(group_key) + ": " + problem;
    return community_data_from_sparse(table, groups, name, biom_words(), data);
}

std::string read_biom_bytes(const std::string& path) {
    // Binary mode matters for HDF5, whose signature contains a carriage return and newline that
    // text mode may change on some systems.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw Error(ErrorCode::invalid_data, path + ": cannot be read: " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) throw Error(ErrorCode::invalid_data, path + ": cannot be read: " + std::strerror(errno));
    // The buffer is moved out of the stream, not copied, so that a large file is not held twice.
    std::string content = std::move(bytes).str();
    if (!is_biom_file(content))
        throw Error(
            ErrorCode::invalid_data,
            path + ": not a BIOM file (neither HDF5 nor JSON that names \"Biological Observation Matrix 1.0\")");
    return content;
}

// The problem texts used up to here become an Error with the code invalid_data, while running out
// of memory keeps its own code. The text already begins with the path, because the path is passed
// down as the file's name.
CommunityData community_from_biom(const std::string& path, const std::vector<std::string>& group_of_site,
                                  ReadMessages& messages, Face face) {
    try {
        const std::string bytes = read_biom_bytes(path);
        CommunityData data;
        if (std::string problem = community_data_from_biom(path, bytes, group_of_site, face, data, messages.notes);
            !problem.empty())
            throw Error(ErrorCode::invalid_data, problem);
        return data;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::out_of_memory, path + ": not enough memory to read it");
    }
}

// The same path from file to data as community_from_biom, except that the groups come from the
// sample metadata named by `group_column` instead of from the caller.
CommunityData community_from_biom_metadata(const std::string& path, const std::string& group_column,
                                           ReadMessages& messages) {
    try {
        const std::string bytes = read_biom_bytes(path);
        CommunityData data;
        if (std::string problem = community_data_from_biom_metadata(path, bytes, group_column, data, messages.notes);
            !problem.empty())
            throw Error(ErrorCode::invalid_data, problem);
        return data;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::out_of_memory, path + ": not enough memory to read it");
    }
}

// The whole file is read and checked, cells and names included, so a file with one bad count gives
// an Error here as well. The names keep the file's order.
std::vector<std::string> biom_sample_names(const std::string& path) {
    try {
        const std::string bytes = read_biom_bytes(path);
        SparseTable table;
        std::vector<std::string> notes;  // unused: only the names are wanted
        if (std::string problem = parse_biom(path, bytes, "", table, notes); !problem.empty())
            throw Error(ErrorCode::invalid_data, problem);
        return table.site_names;
    } catch (const std::bad_alloc&) {
        throw Error(ErrorCode::out_of_memory, path + ": not enough memory to read it");
    }
}

}  // namespace nullrich
