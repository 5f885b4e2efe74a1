// The BIOM 1.0 (JSON) reader on arbitrary bytes: accepted files give a
// consistent data set whose observed richness is within its columns'
// bounds; refusals are one printable line naming the file. HDF5 bytes are
// left out: they would fuzz libhdf5, which is not this project's code.
#include "biom_reader.h"
#include "record_checks.h"

using namespace nullrich;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    if (is_hdf5_file(text)) return 0;
    CommunityData data;
    std::vector<std::string> notes;
    const std::string refusal = community_data_from_biom("fuzz.json", text, {}, nullrich::Face::cli, data, notes);
    if (refusal.empty()) {
        check_accepted_record(data);
        fuzz_require(data.species_total == data.sample_total, "totals agree");
        fuzz_require(data.observed_richness.size() == static_cast<size_t>(data.n_columns()), "richness per column");
        for (int32_t j = 0; j < data.n_samples(); ++j)
            fuzz_require(
                data.observed_richness[j] <= data.sample_sizes[j] && data.observed_richness[j] <= data.n_species(),
                "richness within the sample's size and the species");
        for (const std::string& note : notes) fuzz_require(starts_with(note, "fuzz.json: "), "note names the file");
    } else {
        fuzz_require(starts_with(refusal, "fuzz.json: "), "refusal names the file");
        fuzz_require(refusal.find('\n') == std::string::npos, "refusal is one line");
        for (char c : refusal) fuzz_require(static_cast<unsigned char>(c) >= 32 && c != 127, "refusal is printable");
    }
    return 0;
}
