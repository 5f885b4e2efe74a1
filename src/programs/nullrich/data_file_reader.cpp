/*
 * Parses a community data file into a CommunityData, in the fixed order samples, groups, species,
 * where the first two sections may be absent. One stream runs through the section readers, so each
 * starts where the one before stopped, and the groups section is checked against the sample count
 * already stored. The first refusal travels back up unchanged as the outcome. Only an accepted
 * read goes on to finish_community_data.
 */
#include "data_file_reader.h"

#include <cstdint>
#include <fstream>
#include <istream>

namespace nullrich {

namespace {

// Starts with a space because it is joined straight onto the full stop of a sentence.
const std::string TERMINATED = " Program terminated.  Hit enter.\n";

const std::string MSG_CANNOT_OPEN = "ERROR: Data input file could not be openned.  Program terminated.  Hit enter.\n";
const std::string MSG_SAMPLE_COUNT = "ERROR in reading data for number of samples. Program terminated.  Hit enter.\n";
const std::string MSG_GROUP_COUNT =
    "ERROR in number of groups read from file.\n"
    "Must be a number less than the number of samples.\n"
    "Program terminated.  Hit enter.\n";
const std::string MSG_NO_SPECIES_LABEL = "No 'species' label in input file.  Program terminated.  Hit enter. \n";

std::string sample_size_message(int32_t sample_number) {
    return "ERROR in reading data for sample abundance " + std::to_string(sample_number) +
           ". Program terminated.  Hit enter.\n";
}

std::string group_size_message(int32_t group_number) {
    return "ERROR in reading number of samples in group " + std::to_string(group_number) +
           ".\nProgram terminated. Hit enter.\n";
}

std::string negative_message(const std::string& what, int32_t value) {
    return "ERROR: " + what + " is negative: " + std::to_string(value) + "." + TERMINATED;
}

ReadOutcome refuse(std::string message) {
    return {false, std::move(message)};
}

// A failed read leaves the stream failed and the token empty.
std::string read_token(std::istream& in) {
    std::string token;
    in >> token;
    return token;
}

ReadOutcome read_samples(std::istream& in, CommunityData& data) {
    int32_t n_samples = 0;
    in >> n_samples;
    if (in.fail() || in.bad() || n_samples > MAX_SAMPLES) return refuse(MSG_SAMPLE_COUNT);
    // Must come before the assign, where a negative count would convert to a huge unsigned size.
    if (n_samples < 0) return refuse(negative_message("number of samples", n_samples));
    data.sample_sizes.assign(n_samples, 0);
    // Held in 64 bits so that the sum itself cannot wrap before it is checked: two sizes of
    // 2000000000 make 4000000000, which is refused below.
    int64_t total = 0;
    for (int32_t j = 0; j < n_samples; ++j) {
        // Read as 32 bits, the file's width: a larger size fails the read.
        int32_t size = 0;
        in >> size;
        if (in.fail()) return refuse(sample_size_message(j + 1));
        if (size < 0) return refuse(negative_message("size of sample " + std::to_string(j + 1), size));
        data.sample_sizes[j] = size;
        total += size;
        if (total > INT32_LIMIT) return refuse("ERROR: sample sizes add up to more than 2147483647." + TERMINATED);
    }
    return {true, ""};
}

ReadOutcome read_groups(std::istream& in, CommunityData& data) {
    int32_t n_groups = 0;
    in >> n_groups;
    // Relies on the samples having been read first. With 0 samples, a count of 1 is already
    // refused here.
    if (in.fail() || in.bad() || n_groups > data.n_samples() || n_groups > MAX_GROUPS) return refuse(MSG_GROUP_COUNT);
    if (n_groups < 0) return refuse(negative_message("number of groups", n_groups));
    std::vector<int32_t> group_sizes(n_groups, 0);
    int64_t covered = 0;
    for (int32_t g = 0; g < n_groups; ++g) {
        in >> group_sizes[g];
        if (in.fail() || in.bad()) return refuse(group_size_message(g + 1));
        if (group_sizes[g] < 0)
            return refuse(negative_message("size of group " + std::to_string(g + 1), group_sizes[g]));
        covered += group_sizes[g];
    }
    // Groups may cover fewer samples than there are, but not more: with 5 samples, sizes 2 and 2
    // pass, while 3 and 3 add up to 6 and are refused before the sizes are used.
    if (covered > data.n_samples())
        return refuse("ERROR: group sizes add up to " + std::to_string(covered) + ", more than the " +
                      std::to_string(data.n_samples()) + " samples." + TERMINATED);
    // The section holds only sizes, so each group gets a blank name, which keeps one name per
    // group.
    data.group_names.assign(n_groups, "");
    data.group_of_sample = groups_from_runs(group_sizes, data.n_samples());
    return {true, ""};
}

ReadOutcome read_species_records(std::istream& in, CommunityData& data) {
    int64_t total = 0;
    // A last record with no line end after it sets end-of-file without failing, so it is still
    // stored before the loop stops.
    while (!in.eof()) {
        std::string name;
        int32_t abundance = 0;
        in >> name >> abundance;
        // An incomplete or unreadable record ends the table without a refusal: "ant 5 bee x" keeps
        // ant with 5 and stops at bee. An abundance too large for 32 bits ends it the same way.
        if (in.fail()) break;
        const int32_t species_number = data.n_species() + 1;
        if (abundance < 0)
            return refuse(negative_message("abundance of species " + std::to_string(species_number) + " (" + name + ")",
                                           abundance));
        total += abundance;
        if (total > INT32_LIMIT)
            return refuse("ERROR: species abundances add up to more than 2147483647." + TERMINATED);
        // Name and abundance are appended together, after every check, so the two lists stay in
        // step and a refused record leaves no trace.
        data.species_names.push_back(std::move(name));
        data.species_abundances.push_back(abundance);
        // At capacity the rest of the stream is left unread, and the data is still accepted.
        if (data.n_species() == MAX_SPECIES) break;
    }
    return {true, ""};
}

ReadOutcome read_sections(std::istream& in, CommunityData& data) {
    // This token is consumed whatever it is; unlike the groups look-ahead, it is not put back.
    if (read_token(in) == "samples") {
        ReadOutcome samples = read_samples(in, data);
        if (!samples.accepted) return samples;
    }

    // One token of look-ahead: anything but the groups label is read again
    // as the species label.
    const std::streampos mark = in.tellg();
    if (read_token(in) == "groups") {
        ReadOutcome groups = read_groups(in, data);
        if (!groups.accepted) return groups;
    } else {
        // Needs a stream that can seek. If the look-ahead found no token, the stream has failed
        // and this does nothing.
        in.seekg(mark);
        // Drops only the end-of-file flag. A failure flag stays, so the next token comes back
        // empty and is refused as a missing species label.
        in.clear(in.rdstate() & ~std::ios::eofbit);
    }

    if (read_token(in) != "species") return refuse(MSG_NO_SPECIES_LABEL);
    return read_species_records(in, data);
}

}  // namespace

ReadOutcome read_community_data_from(const std::string& data_file_name, CommunityData& data) {
    std::ifstream in(data_file_name);
    if (!in.is_open()) return refuse(MSG_CANNOT_OPEN);
    return read_community_stream(in, data);
}

ReadOutcome read_community_stream(std::istream& in, CommunityData& data) {
    ReadOutcome outcome = read_sections(in, data);
    if (outcome.accepted) finish_community_data(data);
    return outcome;
}

}  // namespace nullrich
