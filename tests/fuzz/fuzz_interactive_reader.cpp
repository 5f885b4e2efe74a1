// The interactive reader on arbitrary bytes: accepted records keep the
// capacities and invariants; refusals are the defined messages.
#include <sstream>

#include "data_file_reader.h"
#include "record_checks.h"

using namespace nullrich;

namespace {

// Fixed messages are compared whole. Those with a varying part, such as a sample or group number,
// are matched by their start and end. The "ERROR: " form must also have its first newline as its
// last character, and contain one of two phrases, so a message of several lines or of another kind
// does not pass.
bool is_defined_refusal(const std::string& message) {
    const std::string terminated = " Program terminated.  Hit enter.\n";
    return message == "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n" ||
           message == "No 'species' label in input file.  Program terminated.  Hit enter. \n" ||
           message ==
               "ERROR in number of groups read from file.\nMust be a number less than the number of samples.\n"
               "Program terminated.  Hit enter.\n" ||
           (starts_with(message, "ERROR in reading data for sample abundance ") && ends_with(message, terminated)) ||
           (starts_with(message, "ERROR in reading number of samples in group ") &&
            ends_with(message, ".\nProgram terminated. Hit enter.\n")) ||
           (starts_with(message, "ERROR: ") && ends_with(message, terminated) &&
            message.find('\n') == message.size() - 1 &&
            (message.find(" is negative: ") != std::string::npos || message.find(" add up to ") != std::string::npos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), size));
    CommunityData data;
    // The outcome decides what is checked: the data if accepted, the message if not.
    const ReadOutcome outcome = read_community_stream(in, data);
    if (outcome.accepted) {
        check_accepted_record(data);
        // The capacities are tested here because check_accepted_record, which serves other readers
        // too, sets no upper limit on the counts.
        fuzz_require(data.n_samples() <= MAX_SAMPLES, "samples within capacity");
        fuzz_require(data.n_groups() <= MAX_GROUPS, "groups within capacity");
        fuzz_require(data.n_species() <= MAX_SPECIES, "species within capacity");
    } else {
        fuzz_require(is_defined_refusal(outcome.message), "refusal is a defined message");
    }
    return 0;
}
