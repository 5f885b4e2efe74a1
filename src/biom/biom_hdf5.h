// The HDF5 half of the BIOM reader (version 2.1). Built with libhdf5 when
// it is found; a build without it refuses these files with a message that
// says so.
#pragma once

#include <string>
#include <vector>

#include "biom_reader.h"
#include "sparse_table.h"

namespace nullrich {

bool hdf5_available();

// Reads the observation-major matrix (observation/matrix/{data, indices,
// indptr}) and the ids of a BIOM 2.x file held in memory. "" or the
// refusal, as parse_biom's.
// With `use.group_key`, also the sample metadata of that name as one label
// per sample (see parse_biom).
std::string parse_biom_hdf5(const std::string& name, const std::string& bytes, const MetadataUse& use,
                            SparseTable& table, std::vector<std::string>& group_labels,
                            std::vector<std::string>& notes);

}  // namespace nullrich
