// BIOM files, the Biological Observation Matrix that QIIME, Qiita and
// phyloseq share: version 1.0 in JSON, version 2.1 in HDF5. Both are read
// into a sparse table: samples are the sites, observations the species.
// Told by content, never by the name's extension.
#pragma once

#include <string>
#include <vector>

#include "nullrich/community.h"
#include "sparse_table.h"

namespace nullrich {

// The bytes start with HDF5's signature, as a BIOM 2.1 file does.
bool is_hdf5_file(const std::string& bytes);

// JSON text (an object) that names the BIOM 1.x format.
bool is_biom_json_text(const std::string& text);

bool is_biom_file(const std::string& bytes);

// The words BIOM uses, in the readers' messages.
SparseWords biom_words();

// Reads a BIOM file from its bytes: ids as names, the nonzero cells species
// by species. Metadata is not read; that there was some is told in `notes`,
// the sample metadata's note ending with `skipped_because`
// (unused_metadata_reason). Returns "" or the refusal, one line that starts
// with `name`: the cause, and the sample or observation where one is at
// fault. The names meet the table rules.
std::string parse_biom(const std::string& name, const std::string& bytes, const std::string& skipped_because,
                       SparseTable& table, std::vector<std::string>& notes);

// Why the sample metadata is left unread: the groups come from a groups file
// (or the labels given), or how the face takes them from one of its keys.
std::string unused_metadata_reason(bool groups_given, Face face);

// The sample metadata that gives the groups ("" for none), and otherwise
// why the sample metadata is skipped.
struct MetadataUse {
    std::string group_key;
    std::string skipped_because;
};

// The same, and one label per sample from its metadata `use.group_key` (BIOM
// 2.1: the dataset sample/metadata/KEY; 1.0: columns[i].metadata.KEY), as
// text: a number in its shortest exact form, "" for a sample without it
// (null, NaN or missing). Refused: a key no sample has, and a value that is
// a list or an object. The other metadata are noted as skipped.
std::string parse_biom(const std::string& name, const std::string& bytes, const MetadataUse& use, SparseTable& table,
                       std::vector<std::string>& group_labels, std::vector<std::string>& notes);

// A number of the metadata as a group label: its shortest text that reads
// back as the same double ("7.5", "6", "1e+21", "0.05089491050894911"), as
// Python's repr and pandas' to_csv write it, so that a label reads the same
// in the report as in a groups file written from the same metadata; -0 is
// "0", the group of 0; "" for NaN, no group.
std::string metadata_number_label(double value);

// The notes of skipped sample metadata, `keys` listed, with the key that
// gave the groups, or for none `skipped_because`.
std::string sample_metadata_note(const std::string& name, const std::string& keys, const std::string& group_key,
                                 const std::string& skipped_because);

// The bytes of the BIOM file at `path`. Throws Error (invalid_data) when it
// cannot be read or is not a BIOM file.
std::string read_biom_bytes(const std::string& path);

// The data set of a BIOM file and per-site group labels (empty: no groups),
// for a caller without a groups file, whose words (`face`) the notes take;
// refusals as parse_biom's.
std::string community_data_from_biom(const std::string& name, const std::string& bytes,
                                     const std::vector<std::string>& group_labels, Face face, CommunityData& data,
                                     std::vector<std::string>& notes);

// The data set of a BIOM file with its groups from the sample metadata
// `group_key` (see parse_biom); refusals as parse_biom's.
std::string community_data_from_biom_metadata(const std::string& name, const std::string& bytes,
                                              const std::string& group_key, CommunityData& data,
                                              std::vector<std::string>& notes);

}  // namespace nullrich
