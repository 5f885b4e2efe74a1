// The strict reader on arbitrary bytes: accepted records are consistent
// and balanced; refusals are one line naming the file.
#include "record_checks.h"
#include "strict_data_file.h"

using namespace nullrich;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    CommunityData data;
    const std::string refusal = parse_batch_data(text, "fuzz.txt", data);
    if (refusal.empty()) {
        check_accepted_record(data);
        fuzz_require(data.species_total == data.sample_total, "totals agree");
    } else {
        fuzz_require(starts_with(refusal, "fuzz.txt:") || starts_with(refusal, "fuzz.txt: "), "refusal names the file");
        fuzz_require(refusal.find('\n') == std::string::npos, "refusal is one line");
        for (char c : refusal) fuzz_require(static_cast<unsigned char>(c) >= 32 && c != 127, "refusal is printable");
    }
    return 0;
}
