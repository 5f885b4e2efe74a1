// Reads a community table, draws passes of the null model and prints the
// report as CSV: nullrich's library as another program calls it.
// Usage: embed TABLE [PASSES [SEED]]   (999 passes from seed 1 by default)
#include <nullrich/nullrich.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Loads the whole table into memory, hands its text to the library, and prints the report on
// standard output, while warnings, notes and errors go to standard error. The passes must be
// started before they are drawn, and drawn before the report can summarise them. The exit status
// is 2 for bad arguments and 1 for a file or library failure.
bool read_file(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text = bytes.str();
    return file.good() || file.eof();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::cerr << "usage: embed TABLE [PASSES [SEED]]\n";
        return 2;
    }
    const std::string path = argv[1];
    std::string text;
    if (!read_file(path, text)) {
        std::cerr << path << ": cannot be read\n";
        return 1;
    }
    try {
        // Text that is no number, or one out of range, makes these conversions throw a
        // std::logic_error, which ends in the usage message below.
        const long passes = argc > 2 ? std::stol(argv[2]) : 999;
        const int seed = argc > 3 ? std::stoi(argv[3]) : 1;
        nullrich::ReadMessages messages;
        nullrich::Analysis analysis(nullrich::read_community(path, text, nullrich::ReadOptions{}, messages));
        for (const std::string& warning : messages.warnings) std::cerr << "warning: " << warning << '\n';
        for (const std::string& note : messages.notes) std::cerr << "note: " << note << '\n';
        const int all_cores = 0;
        analysis.start_passes(nullrich::NullMethod::shuffle, seed, all_cores);
        // No rows are kept: the passes are tallied inside the analysis, and report() reads that
        // tally.
        analysis.draw_passes(passes, nullptr, nullptr);
        std::cout << nullrich::report_csv(analysis.report(), false);
    } catch (const nullrich::Error& error) {
        std::cerr << "nullrich: " << nullrich::error_code_name(error.code()) << ": " << error.what() << '\n';
        return 1;
    } catch (const std::logic_error&) {
        std::cerr << "usage: embed TABLE [PASSES [SEED]]\n";
        return 2;
    }
    return 0;
}
