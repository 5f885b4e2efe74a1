// nullrich-batch: the command line of the scriptable program.
#include <CLI/CLI.hpp>

#include "batch_run.h"

// Turns the command line into a BatchOptions and hands it to run_batch, whose return value becomes
// the exit status. CLI11 writes most values straight into the options while parsing; the seed and
// method land in locals first and are copied over only once parsing has succeeded.
int main(int argc, char** argv) {
    CLI::App app{
        "Null distribution of species richness per sample and group: the individuals of DATA are placed at random\n"
        "in the samples, each filled to its size, for N passes; one row of richness values per pass.\n"
        "The seed is printed on standard error as \"seed: S\"; -s S repeats the run.\n"
        "Exit status: 0 success, 1 bad data or an output that cannot be written, 2 bad command line.",
        "nullrich-batch"};
    BatchOptions options;
    std::string method = "shuffle";
    int32_t seed = 0;

    app.add_option("DATA", options.data_file, "data file (the format nullrich reads)")->required();
    app.add_option("-o,--output", options.output, "results file, \"-\" for standard output")->capture_default_str();
    // The upper bound shifts an int64_t because a plain int 1 shifted by 40 would overflow.
    app.add_option("-n,--passes", options.passes, "number of passes")
        ->capture_default_str()
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    // The handle is kept because the value alone cannot tell an absent -s from -s 0.
    auto* seed_option =
        app.add_option("-s,--seed", seed, "signed 32-bit seed (default: from the clock, as nullrich does)");
    app.add_option("-m,--method", method,
                   "shuffle: Fisher-Yates over the pool, PCG streams, threads;\n"
                   "rejection: nullrich's sampler and ran2 stream, byte-identical rows")
        ->capture_default_str()
        ->check(CLI::IsMember({"shuffle", "rejection"}));
    app.add_option("-j,--threads", options.threads, "threads for the shuffle method (default: all cores)")
        ->check(CLI::Range(1, 1024));
    app.add_option("--summary", options.summary_file,
                   "per-column summary as CSV: column,size,mean,sd,min,q025,median,q975,max,expected,expected_sd");
    app.add_flag("-q,--quiet", options.quiet, "no progress bar");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Asking for help also arrives here as a ParseError: exit prints the text and returns 0,
        // which is kept, while CLI11's various error codes all become 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    // True only when -s was given; otherwise options.seed stays unset and the run takes its seed
    // from the clock.
    if (*seed_option) options.seed = seed;
    // IsMember has already refused other words, so whatever is not rejection is shuffle.
    options.method = method == "rejection" ? BatchMethod::rejection : BatchMethod::shuffle;
    return run_batch(options);
}
