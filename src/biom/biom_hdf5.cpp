// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "biom_hdf5.h"
// clang-format on

#ifdef NULLRICH_HAVE_HDF5

#include <hdf5.h>

#include <algorithm>
#include <mutex>

#include "biom_reader.h"
#include "shown_text.h"
#include "table_rules.h"

namespace nullrich {

namespace {

// The library is built without thread safety (Debian's serial build): one
// reading at a time.
std::mutex hdf5_lock;

// Cells are read this many at a time, so that the file's own types are
// never held whole beside the sparse table.
constexpr hsize_t BLOCK = hsize_t{1} << 20;

// Thrown by the readers below and caught in parse_biom_hdf5, which puts the file's name before
// `cause` and returns the text. So a cause names the dataset and the trouble, not the file.
struct Hdf5Refusal {
    std::string cause;
};

// An HDF5 handle with the function that closes it.
class Handle {
public:
    // Takes over `id`, which may be negative: HDF5 calls return that on failure. Such a handle
    // closes nothing, so a failed call can be wrapped at once and tested with valid() afterwards.
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    // The source is set to -1 so that its destructor leaves the id alone. Without that, a handle
    // returned from a function could be closed twice.
    Handle(Handle&& other) noexcept : id_(other.id_), close_(other.close_) { other.id_ = -1; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    ~Handle() {
        if (id_ >= 0) close_(id_);
    }
    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }

private:
    hid_t id_;
    herr_t (*close_)(hid_t);
};

// The innermost description on HDF5's error stack, or "".
std::string hdf5_error_text() {
    std::string text;
    auto take = [](unsigned, const H5E_error2_t* error, void* out) -> herr_t {
        auto* shown = static_cast<std::string*>(out);
        if (shown->empty() && error->desc != nullptr) *shown = error->desc;
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, take, &text);
    // The stack is emptied once its text is taken, so that a later refusal cannot quote this error
    // again.
    H5Eclear2(H5E_DEFAULT);
    // Control characters would break up a one-line message. The cast keeps bytes of 128 and more,
    // as in UTF-8 text, from counting as negative and so as below 32.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return text;
}

// For failures of HDF5 itself: the library's own description is added in brackets when there is
// one. Call it right after the HDF5 call it checks, since a further call may replace the error
// stack. Rules about the content throw Hdf5Refusal directly, as HDF5 has nothing to add there.
void require(bool ok, const std::string& cause) {
    if (ok) return;
    const std::string detail = hdf5_error_text();
    throw Hdf5Refusal{detail.empty() ? cause : cause + " (" + detail + ")"};
}

bool has_link(hid_t file, const char* path) {
    // Each step of the path must exist before the next is asked for.
    std::string prefix;
    // For "sample/metadata/KEY" the prefixes asked for are "sample", "sample/metadata" and the
    // whole path. The search starts at 1 because after the first round `rest` begins with the
    // slash just found. A negative answer from H5Lexists, an error, counts as missing.
    for (std::string_view rest = path; !rest.empty();) {
        const size_t slash = rest.find('/', 1);
        prefix += rest.substr(0, slash);
        if (H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0) return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash);
    }
    return true;
}

// A missing path and a path that is something other than a dataset, such as a group, get different
// refusals. What is returned is always a valid handle.
Handle open_dataset(hid_t file, const char* path) {
    if (!has_link(file, path)) throw Hdf5Refusal{std::string("the dataset ") + path + " is missing"};
    Handle dataset(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
    require(dataset.valid(), std::string(path) + " is not a readable dataset");
    return dataset;
}

// The length of a one-dimensional dataset.
hsize_t length_of(hid_t dataset, const char* path) {
    Handle space(H5Dget_space(dataset), H5Sclose);
    require(space.valid(), std::string("the shape of ") + path + " cannot be read");
    // The rank has to be checked before the sizes are asked for: H5Sget_simple_extent_dims writes
    // one number per dimension, and there is room for one only. A scalar has rank 0 and is refused
    // here too.
    if (H5Sget_simple_extent_ndims(space.get()) != 1) throw Hdf5Refusal{std::string(path) + " is not a list"};
    hsize_t length = 0;
    require(H5Sget_simple_extent_dims(space.get(), &length, nullptr) == 1,
            std::string("the shape of ") + path + " cannot be read");
    return length;
}

// A type that cannot be read gives H5T_NO_CLASS instead of a refusal. That equals none of the
// classes the callers test for, so they refuse it as a wrong type.
H5T_class_t class_of(hid_t dataset) {
    Handle type(H5Dget_type(dataset), H5Tclose);
    return type.valid() ? H5Tget_class(type.get()) : H5T_NO_CLASS;
}

// Reads elements [first, first + count) of a one-dimensional dataset as `memory_type`.
void read_block(hid_t dataset, hid_t memory_type, hsize_t first, hsize_t count, void* out, const char* path) {
    // HDF5 converts from the file's type to `memory_type` while reading, so `out` must have room
    // for `count` elements of the latter. The selection applies to the file's side; in memory the
    // block starts at element 0. Callers never ask for zero elements.
    Handle file_space(H5Dget_space(dataset), H5Sclose);
    Handle memory_space(H5Screate_simple(1, &count, nullptr), H5Sclose);
    require(file_space.valid() && memory_space.valid() &&
                H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, &first, nullptr, &count, nullptr) >= 0 &&
                H5Dread(dataset, memory_type, memory_space.get(), file_space.get(), H5P_DEFAULT, out) >= 0,
            std::string(path) + " cannot be read");
}

// Strings are stored in one of two ways, each with its own branch: variable length, where HDF5
// allocates every text, or a fixed width, where the texts lie end to end in one buffer.
// `expected_limit` is checked before anything is sized by the file's own length.
std::vector<std::string> read_ids(hid_t file, const char* path, hsize_t expected_limit) {
    Handle dataset = open_dataset(file, path);
    const hsize_t n = length_of(dataset.get(), path);
    if (n > expected_limit) throw Hdf5Refusal{std::string(path) + " has more ids than nullrich can count"};
    Handle file_type(H5Dget_type(dataset.get()), H5Tclose);
    require(file_type.valid() && H5Tget_class(file_type.get()) == H5T_STRING,
            std::string(path) + " does not hold strings");
    std::vector<std::string> ids(n);
    if (n == 0) return ids;
    Handle memory_type(H5Tcopy(H5T_C_S1), H5Tclose);
    // HDF5 converts no strings between character sets: h5py writes UTF-8.
    require(memory_type.valid() && H5Tset_cset(memory_type.get(), H5Tget_cset(file_type.get())) >= 0,
            std::string(path) + " holds strings in an unknown character set");
    if (H5Tis_variable_str(file_type.get()) > 0) {
        require(H5Tset_size(memory_type.get(), H5T_VARIABLE) >= 0, "HDF5 cannot make a string type");
        std::vector<char*> texts(n, nullptr);
        read_block(dataset.get(), memory_type.get(), 0, n, texts.data(), path);
        // A null pointer stands for an empty string and leaves the id as "". The texts are copied
        // into `ids` first because H5Dvlen_reclaim then frees the memory that HDF5 allocated for
        // them.
        for (hsize_t i = 0; i < n; ++i)
            if (texts[i] != nullptr) ids[i] = texts[i];
        Handle space(H5Dget_space(dataset.get()), H5Sclose);
        H5Dvlen_reclaim(memory_type.get(), space.get(), H5P_DEFAULT, texts.data());
        return ids;
    }
    // Null padding lets a text fill its whole width. With a null-terminated type of the same size,
    // the last byte would go to the terminator and a full-width id would lose its last character.
    const size_t width = H5Tget_size(file_type.get());
    require(width > 0 && H5Tset_size(memory_type.get(), width) >= 0 &&
                H5Tset_strpad(memory_type.get(), H5T_STR_NULLPAD) >= 0,
            std::string(path) + " holds strings of no size");
    std::vector<char> texts(n * width);
    read_block(dataset.get(), memory_type.get(), 0, n, texts.data(), path);
    for (hsize_t i = 0; i < n; ++i) {
        const char* start = texts.data() + i * width;
        // The id ends at the first NUL or at the full width. With a width of 4, the bytes S 1 NUL
        // NUL give "S1", and S 1 0 0 give "S100" although no NUL follows.
        ids[i].assign(start, std::find(start, start + width, '\0'));
    }
    return ids;
}

// The row pointers: n_observations + 1 of them, from 0, never decreasing.
std::vector<int64_t> read_indptr(hid_t file, size_t n_observations) {
    const char* path = "observation/matrix/indptr";
    Handle dataset = open_dataset(file, path);
    if (class_of(dataset.get()) != H5T_INTEGER) throw Hdf5Refusal{std::string(path) + " does not hold integers"};
    const hsize_t n = length_of(dataset.get(), path);
    // Observation i owns the cells from indptr[i] up to, not including, indptr[i + 1]. So 0, 2, 2,
    // 5 means three observations with 2, 0 and 3 cells. The length check also ensures that
    // indptr[0] exists for the test below.
    if (n != n_observations + 1)
        throw Hdf5Refusal{std::string(path) + " has " + std::to_string(n) + " entries for " +
                          std::to_string(n_observations) + " observations (expected one more)"};
    std::vector<int64_t> indptr(n);
    read_block(dataset.get(), H5T_NATIVE_INT64, 0, n, indptr.data(), path);
    if (indptr[0] != 0) throw Hdf5Refusal{std::string(path) + " does not start at 0"};
    for (size_t i = 1; i < n; ++i)
        if (indptr[i] < indptr[i - 1])
            throw Hdf5Refusal{std::string(path) + " decreases at entry " + std::to_string(i + 1) + " (" +
                              std::to_string(indptr[i - 1]) + " then " + std::to_string(indptr[i]) + ")"};
    return indptr;
}

// The sample index and count of every cell, a block at a time.
void read_cells(hid_t file, SparseTable& table) {
    // Needs the names and entry_start already in `table`: they give the number of cells, the range
    // of sample indices and the words of the refusals.
    const char* indices_path = "observation/matrix/indices";
    const char* data_path = "observation/matrix/data";
    Handle indices = open_dataset(file, indices_path);
    Handle data = open_dataset(file, data_path);
    if (class_of(indices.get()) != H5T_INTEGER)
        throw Hdf5Refusal{std::string(indices_path) + " does not hold integers"};
    const H5T_class_t data_class = class_of(data.get());
    if (data_class != H5T_INTEGER && data_class != H5T_FLOAT)
        throw Hdf5Refusal{std::string(data_path) + " does not hold numbers"};
    // The cast cannot meet a negative number: read_indptr has made sure that the pointers start at
    // 0 and never decrease.
    const auto n_cells = static_cast<hsize_t>(table.entry_start.back());
    // The comparison with indices_path is one of pointers, which is enough because the loop runs
    // over these same two pointers. Both lengths must match before the table is sized and the
    // blocks are read.
    for (const char* path : {indices_path, data_path})
        if (const hsize_t n = length_of(path == indices_path ? indices.get() : data.get(), path); n != n_cells)
            throw Hdf5Refusal{std::string(path) + " has " + std::to_string(n) +
                              " entries where observation/matrix/indptr ends at " + std::to_string(n_cells)};
    table.entry_site.resize(n_cells);
    table.entry_count.resize(n_cells);
    // The blocks are held in 64-bit integers and doubles so that the checks see the values before
    // they are narrowed to int32_t.
    std::vector<int64_t> sites;
    std::vector<double> counts;
    const auto n_samples = static_cast<int64_t>(table.site_names.size());
    size_t observation = 0;  // the one that holds the cell at hand
    for (hsize_t first = 0; first < n_cells; first += BLOCK) {
        const hsize_t count = std::min(BLOCK, n_cells - first);
        sites.resize(count);
        counts.resize(count);
        read_block(indices.get(), H5T_NATIVE_INT64, first, count, sites.data(), indices_path);
        read_block(data.get(), H5T_NATIVE_DOUBLE, first, count, counts.data(), data_path);
        for (hsize_t i = 0; i < count; ++i) {
            // `observation` only moves forward, across blocks too, and steps over observations
            // without cells: with starts 0, 2, 2, 5, entry 2 moves it from 0 to 2. It cannot run
            // past the end because each entry is below the last start.
            const size_t entry = first + i;
            while (static_cast<int64_t>(entry) >= table.entry_start[observation + 1]) ++observation;
            const std::string at = "observation " + shown_token(table.species_names[observation]);
            // This must come before the count is checked, as that refusal looks up the sample's
            // name by this index. It also makes the narrowing below exact, since the number of
            // samples fits an int32_t.
            if (sites[i] < 0 || sites[i] >= n_samples)
                throw Hdf5Refusal{at + ": sample index " + std::to_string(sites[i]) + " (entry " +
                                  std::to_string(entry + 1) + " of " + indices_path + ") is not one of 0 to " +
                                  std::to_string(n_samples - 1)};
            if (const std::string problem = count_problem(counts[i]); !problem.empty())
                throw Hdf5Refusal{at + ", sample " + shown_token(table.site_names[sites[i]]) + ": count " + problem};
            table.entry_site[entry] = static_cast<int32_t>(sites[i]);
            table.entry_count[entry] = static_cast<int32_t>(counts[i]);
        }
    }
}

// The names of a group's members but `left_out`, up to a few, or "" for an
// empty or missing group.
std::string member_names(hid_t file, const char* path, const std::string& left_out = "") {
    // Used only for notes and refusal texts, so trouble here gives "" or leaves a name out instead
    // of refusing the file.
    if (!has_link(file, path)) return "";
    Handle group(H5Gopen2(file, path, H5P_DEFAULT), H5Gclose);
    H5G_info_t info;
    if (!group.valid() || H5Gget_info(group.get(), &info) < 0) return "";
    std::string names;
    int shown = 0;
    for (hsize_t i = 0; i < info.nlinks; ++i) {
        // HDF5 cuts a longer name to fit the buffer, with its terminating NUL, so a long key is
        // shown shortened.
        char name[256] = {};
        if (H5Lget_name_by_idx(group.get(), ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name, H5P_DEFAULT) < 0 ||
            name == left_out)
            continue;
        // Eight names are shown and a ninth becomes ", ...". `left_out` is skipped before the
        // count, so it does not use up one of the eight.
        if (shown++ == 8) {
            names += ", ...";
            break;
        }
        names += (names.empty() ? "" : ", ") + shown_token(name);
    }
    return names;
}

void note_metadata(const std::string& name, hid_t file, const MetadataUse& use, std::vector<std::string>& notes) {
    const std::string& group_key = use.group_key;
    if (const std::string names = member_names(file, "observation/metadata"); !names.empty())
        notes.push_back(name + ": observation metadata (" + names + ") is skipped: the test needs only the counts");
    // With a group key there is a note even when no other sample metadata exists, since it then
    // tells where the groups come from. The key itself is left out of the skipped names.
    if (const std::string names = member_names(file, "sample/metadata", group_key);
        !names.empty() || !group_key.empty())
        notes.push_back(sample_metadata_note(name, names, group_key, use.skipped_because));
    // Failed look-ups above are not refusals, so whatever they left on the error stack is dropped.
    H5Eclear2(H5E_DEFAULT);
}

// Each sample's label from the dataset sample/metadata/KEY: text, or
// numbers written in their shortest exact form.
std::vector<std::string> read_group_labels(hid_t file, const std::string& group_key, size_t n_samples) {
    const std::string path = "sample/metadata/" + group_key;
    // A key with a slash would lead into a nested path, whereas a key has to name a direct member
    // of sample/metadata. The refusal lists the keys that do exist, when there are some.
    if (group_key.find('/') != std::string::npos || !has_link(file, path.c_str())) {
        const std::string keys = member_names(file, "sample/metadata");
        if (keys.empty())
            throw Hdf5Refusal{"the samples carry no metadata, so none named " + shown_token(group_key) +
                              " to take the groups from"};
        throw Hdf5Refusal{"no sample has the metadata " + shown_token(group_key) + "; the samples have " + keys};
    }
    std::vector<std::string> labels;
    Handle dataset = open_dataset(file, path.c_str());
    const hsize_t n = length_of(dataset.get(), path.c_str());
    if (n != n_samples)
        throw Hdf5Refusal{path + " has " + std::to_string(n) + " entries for " + std::to_string(n_samples) +
                          " samples"};
    const H5T_class_t type = class_of(dataset.get());
    // read_ids opens the dataset again by its path. Its limit cannot refuse here, because the
    // length was just found equal to n_samples.
    if (type == H5T_STRING) return read_ids(file, path.c_str(), n_samples);
    if (type == H5T_INTEGER) {
        std::vector<int64_t> values(n);
        if (n > 0) read_block(dataset.get(), H5T_NATIVE_INT64, 0, n, values.data(), path.c_str());
        for (const int64_t value : values) labels.push_back(std::to_string(value));
        return labels;
    }
    if (type == H5T_FLOAT) {
        std::vector<double> values(n);
        if (n > 0) read_block(dataset.get(), H5T_NATIVE_DOUBLE, 0, n, values.data(), path.c_str());
        // The JSON reader labels its fractional numbers with the same function, so one value gives
        // one label in either format.
        for (const double value : values) labels.push_back(metadata_number_label(value));
        return labels;
    }
    throw Hdf5Refusal{path + " holds neither text nor numbers"};
}

// The root's format-version attribute: 2 and any minor version.
void check_version(hid_t file) {
    if (H5Aexists(file, "format-version") <= 0)
        throw Hdf5Refusal{"an HDF5 file without BIOM's format-version: not a BIOM 2 file"};
    Handle attribute(H5Aopen(file, "format-version", H5P_DEFAULT), H5Aclose);
    // When the attribute did not open, the -1 makes an invalid handle and the failure ends in the
    // one refusal below. The count of two is tested before H5Aread, which would otherwise write a
    // longer attribute past the end of `version`.
    Handle space(attribute.valid() ? H5Aget_space(attribute.get()) : -1, H5Sclose);
    int64_t version[2] = {0, 0};
    require(space.valid() && H5Sget_simple_extent_npoints(space.get()) == 2 &&
                H5Aread(attribute.get(), H5T_NATIVE_INT64, version) >= 0,
            "BIOM's format-version is not two numbers");
    if (version[0] != 2)
        throw Hdf5Refusal{"BIOM format version " + std::to_string(version[0]) + "." + std::to_string(version[1]) +
                          " is not read here (version 2.x in HDF5, 1.0 in JSON are)"};
}

// The order matters: the number of observations sets the length expected of indptr, and read_cells
// uses all three lists. The ids are limited to INT32_LIMIT because sample indices are stored as
// int32_t.
void read_table(hid_t file, SparseTable& table) {
    check_version(file);
    constexpr auto limit = static_cast<hsize_t>(INT32_LIMIT);
    table.species_names = read_ids(file, "observation/ids", limit);
    table.site_names = read_ids(file, "sample/ids", limit);
    table.entry_start = read_indptr(file, table.species_names.size());
    read_cells(file, table);
}

Handle open_image(const std::string& bytes) {
    // The core driver keeps the file in memory. It grows in steps of 1 MiB, and the final 0 means
    // that nothing is written to disk. The name given to H5Fopen is therefore only a label and no
    // file of that name is looked for.
    Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    require(access.valid() && H5Pset_fapl_core(access.get(), 1 << 20, 0) >= 0 &&
                H5Pset_file_image(access.get(), const_cast<char*>(bytes.data()), bytes.size()) >= 0,
            "HDF5 cannot take the file's bytes");
    Handle file(H5Fopen("biom-image", H5F_ACC_RDONLY, access.get()), H5Fclose);
    require(file.valid(), "not a readable HDF5 file");
    return file;
}

}  // namespace

bool hdf5_available() {
    return true;
}

std::string parse_biom_hdf5(const std::string& name, const std::string& bytes, const MetadataUse& use,
                            SparseTable& table, std::vector<std::string>& group_labels,
                            std::vector<std::string>& notes) {
    const std::string& group_key = use.group_key;
    // Held until the function returns. The file's handle lives inside the try block, so it is
    // closed, also after a refusal, while the lock is still held.
    const std::lock_guard lock(hdf5_lock);
    // Refusals are told in this reader's words; HDF5's own printing of its error stack is off.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    table = SparseTable{};
    try {
        Handle file = open_image(bytes);
        // The table comes first because the labels are checked against its number of samples. The
        // notes come last, so a refused file adds none.
        read_table(file.get(), table);
        if (!group_key.empty()) group_labels = read_group_labels(file.get(), group_key, table.site_names.size());
        note_metadata(name, file.get(), use, notes);
    } catch (const Hdf5Refusal& refusal) {
        H5Eclear2(H5E_DEFAULT);
        // A refusal may come halfway through the cells, so the part already read is thrown away.
        table = SparseTable{};
        return name + ": " + refusal.cause;
    }
    return "";
}

}  // namespace nullrich

#else

namespace nullrich {

bool hdf5_available() {
    return false;
}

// The same signature as the reader built with HDF5, so parse_biom calls it without knowing the
// build. It leaves the table, labels and notes as they are.
std::string parse_biom_hdf5(const std::string& name, const std::string&, const MetadataUse&, SparseTable&,
                            std::vector<std::string>&, std::vector<std::string>&) {
    return name +
           ": an HDF5 file (BIOM 2.1), and this build of nullrich lacks HDF5 (Debian: libhdf5-dev); "
           "convert it with `biom convert --to-json` or `--to-tsv`";
}

}  // namespace nullrich

#endif
