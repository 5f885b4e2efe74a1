// nullrich: the interactive console program. Asks for the data file and the
// results file, checks the data, and writes the richness of every sample and
// group for PASS_COUNT randomizations of the individuals.
#include <cstdint>
#include <iostream>
#include <new>
#include <string>

#include "community_data.h"
#include "console.h"
#include "interactive.h"
#include "ran2.h"

using namespace nullrich;

namespace {

const char* const PROMPT_DATA_FILE = "What is the name of the file with data? (no more than 20 characters)\n";
const char* const PROMPT_FORMAT = "File should be plain text in the format of:\n";
const char* const PROMPT_EXAMPLE = "\nspecies 1 \nabundance of species 1 \nspecies 2\nabundance of species 2\netc.";
const char* const PROMPT_ALL_SPECIES = "\n\n for all species in your data set\n";
const char* const PROMPT_RESULTS_FILE =
    "Enter a file name for output (no more than 20 characters).\nIF FILE EXISTS, IT WILL BE ERASED.\n";

std::string read_word() {
    std::cout.flush();
    std::string word;
    std::cin >> word;
    return word;
}

}  // namespace

int main() {
    std::cerr.setf(std::ios::unitbuf);
    CommunityData data;
    int32_t rng_state = seed_from_clock();
    Ran2Table rng_table;  // carries over from pass to pass with the state

    console_out(std::string(PROMPT_DATA_FILE) + PROMPT_FORMAT + PROMPT_EXAMPLE + PROMPT_ALL_SPECIES);
    const std::string data_file_name = read_word();
    console_out(PROMPT_RESULTS_FILE);
    const std::string results_file_name = read_word();
    std::cin.get();  // the line end after the results name, so a later pause waits

    read_community_data(data_file_name, data);
    check_totals(data);
    check_sampler_limit(data);
    start_results_file(results_file_name, data);
    try {
        run_pass_loop(data, rng_state, rng_table, results_file_name);
    } catch (const std::bad_alloc&) {
        console_err("ERROR: not enough memory for the randomization. Program terminated.\n");
        return 1;
    }
    std::cout.flush();
    return 0;
}
