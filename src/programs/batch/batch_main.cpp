// nullrich-batch: the command line of the scriptable program.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <iostream>
#include <string>

#include "batch_run.h"
#include "interrupt_cleanup.h"
#include "nullrich/nullrich.h"
#include "nullrich/numbers.h"
#include "output_file.h"

using namespace nullrich;

namespace {

// The one place that sets how many passes may be asked for; 0 serves the
// exact distribution alone.
constexpr int64_t FEWEST_PASSES = 0;
// Used twice, in the help of -n and in the refusal of a bad value. The text is written by hand,
// not built from FEWEST_PASSES and MOST_PASSES, so a change to either bound must be made here too.
const std::string PASSES_RANGE = "a whole number from 0 to 2^40";

const std::string SEED_RANGE = "a whole number from -2147483648 to 2147483647";

// Accepts a whole number from `low` to `high` and hands it on in plain
// digits; anything else is refused with the range.
CLI::Validator whole_number(int64_t low, int64_t high, const std::string& range) {
    // The bounds and the text are captured by value because CLI11 calls the lambda during parsing,
    // long after whole_number() has returned. An empty string returned means accepted; any other
    // is the error message.
    return CLI::Validator(
        [low, high, range](std::string& text) -> std::string {
            const WholeNumber number = read_whole_number(text);
            // The kind is tested first, so the value is compared only when a whole number was
            // read. With low = 0, "-1" is refused as "expected a whole number from 0 to 2^40, got
            // -1".
            if (number.kind != WholeNumber::whole || number.value < low || number.value > high)
                return "expected " + range + ", got " + text;
            // CLI11 converts the text to the option's own type after this step, so a spelling such
            // as 1e6 must leave here as 1000000. The rewrite survives only where the validator is
            // attached with transform(); check() would drop it.
            text = std::to_string(number.value);
            return "";
        },
        "");
}

// A script whose variable is empty passes "": refused, rather than taken
// as "no such output" or as standard output.
const CLI::Validator NAMED_FILE(
    [](const std::string& text) -> std::string { return text.empty() ? "the file name is empty" : ""; }, "");

// Shared by --group-column and --skip-column. An empty name is refused while parsing, with exit
// status 2, before DATA is read.
const CLI::Validator NAMED_COLUMN(
    [](const std::string& text) -> std::string { return text.empty() ? "the column name is empty" : ""; }, "");

// Both would read one stream, however spelled: the second reader would find
// it empty.
std::string inputs_problem(const BatchOptions& options) {
    // Without --groups DATA is the only input, so there is no second reader to clash with.
    if (options.groups_file.empty()) return "";
    return shared_input_stream({"--groups", options.groups_file}, {"DATA", options.data_file});
}

// CLI11 says "--report: At Most 1 required but received 2" of an option
// that takes one value and was given twice; this says it in plain words.
// Null when no such option was given more than once.
const CLI::Option* repeated_single_option(const CLI::App& app) {
    // CLI11's default policy, Throw, marks the options that refuse repeats. --skip-column takes
    // all its uses and so is passed over. When several options were repeated, the first one found
    // is named.
    for (const CLI::Option* option : app.get_options())
        if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw &&
            option->get_items_expected_max() == 1 && option->count() > 1)
            return option;
    return nullptr;
}

// The exit statuses at the end are what scripts rely on: main() and run_batch() must keep 2 for
// the command line and 1 for data and outputs.
const char* const DESCRIPTION =
    "Is the species richness of each site and group lower or higher than random placement of the same\n"
    "individuals gives? The individuals of DATA are placed at random in the sites, each filled to its size,\n"
    "for N passes (one row of richness values per pass), and --report compares the observed richness with\n"
    "that null: SES, p-values and, with --exact, the exact null distribution.\n"
    "DATA is a sites x species table (CSV, tab or semicolon; sites as rows, or --species-rows; QIIME's export\n"
    "of a .biom file as written), a BIOM file (2.1 in HDF5 or 1.0 in JSON; its samples are the sites, read\n"
    "sparse, metadata skipped but what --group-column names), or a nullrich data file: \"samples K\" and K\n"
    "sample sizes; optionally \"groups G\" and the number of consecutive samples in each group; \"species\"\n"
    "then name and abundance pairs. \"-\" reads standard input.\n"
    "See docs/cli.md and docs/formats.md for the details and the output formats.\n"
    "Every method draws the same null model. rejection repeats nullrich's own stream: its rows for seed S are\n"
    "byte for byte those of nullrich. shuffle (cost grows with the individuals) and cells (cost grows with the\n"
    "table's cells) are much faster and use threads; without -m the faster of them for the data is taken.\n"
    "The seed and method are printed on standard error as \"seed: S\" and \"method: M\"; -s S -m M repeats the run.\n"
    "Exit status: 0 success, 1 bad data or an output that cannot be written, 2 bad command line,\n"
    "128 + N when ended by signal N (temporary files are removed first).";

}  // namespace

// Turns the command line into BatchOptions in stages: the standard streams are secured, CLI11
// fills the variables bound below, the strings become enums and optionals, and run_batch() does
// the work and gives the exit status.
int main(int argc, char** argv) {
    // Must come before anything opens a file. If descriptor 2 were closed, the next file opened
    // could be given that number, and messages meant for standard error would be written into it.
    if (!open_closed_standard_streams()) return 1;
    CLI::App app{DESCRIPTION, "nullrich-batch"};
    BatchOptions options;
    // CLI11 keeps references to the variables bound to options, so these locals, like those
    // declared further down, have to live until parse() has returned.
    std::string method;
    std::string format = "auto";
    int32_t seed = 0;

    app.set_version_flag("--version", std::string("nullrich-batch ") + nullrich::VERSION);
    app.add_option("DATA", options.data_file, "community table or nullrich data file, \"-\" for standard input")
        ->required()
        ->check(NAMED_FILE);
    // An empty options.output means that -o was not given, which plan_outputs() relies on to
    // choose between standard output and no rows at all. NAMED_FILE keeps a given but empty name
    // from looking the same.
    app.add_option("-o,--output", options.output,
                   "the rows of null richness, \"-\" for standard output (the default, unless --report,\n"
                   "--distribution, --plot, --global, --curve or --plot-curve is given)")
        ->check(NAMED_FILE);
    // This value shows the default in the help. It reaches options.passes only when -n is given,
    // so the library can still tell an explicit number from none and draw no passes when no output
    // uses them.
    int64_t passes = DEFAULT_PASSES;
    auto* passes_option = app.add_option("-n,--passes", passes,
                                         "number of passes, " + PASSES_RANGE +
                                             " (1e6 is fine); without it none when no output uses them\n"
                                             "(--curve, --plot-curve and --distribution alone)")
                              ->capture_default_str()
                              ->transform(whole_number(FEWEST_PASSES, MOST_PASSES, PASSES_RANGE));
    auto* seed_option =
        app.add_option("-s,--seed", seed,
                       "signed 32-bit seed (default: a fresh one below -1 from the system's entropy); with\n"
                       "-m rejection every seed from -1 up gives the stream of -1: use seeds below -1")
            ->transform(whole_number(INT32_MIN, INT32_MAX, SEED_RANGE));
    // The names accepted here must match the comparisons near the end of main(). One added only
    // here would parse, yet leave options.method as if -m had not been given.
    app.add_option("-m,--method", method,
                   "shuffle: Fisher-Yates over the pool, PCG streams, threads;\n"
                   "cells: species by species, hypergeometric draws, PCG streams, threads;\n"
                   "presence: as cells, the most abundant species last and drawn present or not (deep tables);\n"
                   "scatter: as presence, each individual of the rare species to a free place (deep tables);\n"
                   "rejection: nullrich's sampler and ran2 stream, byte-identical rows\n"
                   "(default: shuffle or cells, whichever is faster for the data)")
        ->check(CLI::IsMember({"shuffle", "rejection", "cells", "presence", "scatter"}));
    // 0 is refused rather than read as "all cores"; leaving the option out asks for those.
    app.add_option(
           "-j,--threads", options.threads,
           "threads for the shuffle, cells, presence and scatter methods (default: all cores; never more than the\n"
           "cores, the passes, or what fits in memory)")
        ->check(CLI::Range(1, MOST_THREADS));
    app.add_option("--summary", options.summary_file,
                   "per-column summary as CSV: column,size,mean,sd,min,q025,median,q975,max,expected,expected_sd")
        ->check(NAMED_FILE);
    // Whether DATA holds observed richness is known only once it is read, so usage_problem()
    // refuses --report, --plot and --global on a nullrich data file later, still with status 2.
    app.add_option("--report", options.report_file,
                   "observed against null per site and group, as CSV (tables only): column,type,size,observed,mean,\n"
                   "sd,ses,q025,median,q975,p_lower,p_upper,p_two_sided,expected,expected_sd,p_bh,p_holm,p_fwer,\n"
                   "then exact_* with --exact")
        ->check(NAMED_FILE);
    std::string alternative = "two.sided";
    app.add_option(
           "--alternative", alternative,
           "the side of the tests that p_bh, p_holm, p_fwer and the figure's marks take: two.sided (p_two_sided),\n"
           "less (p_lower: richness below its null) or greater (p_upper), as vegan's oecosimu")
        ->capture_default_str()
        ->check(CLI::IsMember({"two.sided", "less", "greater"}));
    // With -n 0 the rows are only a header, so no_answer_problem() refuses this flag unless a file
    // that can carry the exact answer is asked for too.
    app.add_flag("--exact", options.exact, "the exact null distribution of every column (with -n 0: no passes at all)");
    app.add_option("--distribution", options.distribution_file,
                   "the exact distribution as CSV: column,richness,probability,p_at_most,p_at_least,\n"
                   "then their log10")
        ->check(NAMED_FILE);
    // Only an empty name is refused here. The extension is judged by figure_format_problem() in
    // run_batch(), before the data is read.
    app.add_option("--plot", options.plot_file,
                   "the figure of observed richness against its null (tables only); .svg, .pdf or .png (300 dpi),\n"
                   "as the file's extension says")
        ->check(NAMED_FILE);
    app.add_option("--global", options.global_file,
                   "one test over all the sites, as CSV (tables only): statistic,observed,mean,sd,ses,p_lower,\n"
                   "p_upper,p_two_sided,expected for mean_site_richness, sites_below_q025 and sites_above_q975")
        ->check(NAMED_FILE);
    app.add_option("--curve", options.curve_file,
                   "Coleman's curve as CSV: size,expected,sd,q025,q975 for every site and group size and a\n"
                   "log grid from 1 to the total")
        ->check(NAMED_FILE);
    // "10,50,100" is split at the commas first, and each piece then passes through whole_number()
    // alone. Only the lower bound can be enforced here, as the total is unknown until DATA is
    // read.
    app.add_option("--curve-sizes", options.curve_sizes,
                   "the curve at these numbers of individuals only, comma-separated (each from 1 to the total)")
        ->delimiter(',')
        ->allow_extra_args(false)  // one argument per use: DATA after a single size stays DATA
        ->transform(whole_number(1, INT64_MAX, "a whole number of individuals from 1 up"));
    app.add_option("--plot-curve", options.plot_curve_file,
                   "Coleman's curve as a figure: expected richness and its exact 95% band against the individuals,\n"
                   "the sites and groups as points")
        ->check(NAMED_FILE);
    // Neither text is checked for being empty: an empty one counts as not given. A title or
    // caption without a figure to carry it is refused by figure_text_problem().
    app.add_option("--title", options.plot_title, "a title above the figure");
    app.add_option("--caption", options.plot_caption,
                   "the figure's caption, instead of the data file's name, the passes and the seed");
    app.add_option("--groups", options.groups_file, "a site,group table: any set of sites per group (tables only)")
        ->check(NAMED_FILE);
    app.add_option("--group-column", options.group_column,
                   "the column of --groups FILE that holds the groups, by its header name, when FILE is a sample\n"
                   "metadata table (QIIME 2's TSV, a CSV from R or pandas; its first column names the sites); with\n"
                   "a BIOM file and no --groups, the sample metadata of that name")
        ->check(NAMED_COLUMN);
    app.add_option("--format", format,
                   "auto: a nullrich data file when it starts with \"samples\" and a number, else a table;\n"
                   "table or data: read it as that")
        ->capture_default_str()
        ->check(CLI::IsMember({"auto", "table", "data"}));
    app.add_flag("--species-rows", options.species_rows,
                 "the table has species as rows and sites as columns (told by a first column \"#OTU ID\" too)");
    // expected(1) makes each use take one name, so a DATA argument after it is not swallowed as
    // another column; take_all() gathers the names of repeated uses.
    app.add_option("--skip-column", options.skipped_columns,
                   "a column of the table that holds no counts, by its header name (repeat for more); a last\n"
                   "column \"taxonomy\" of an OTU table is skipped without it")
        ->expected(1)
        ->take_all()
        ->check(NAMED_COLUMN);
    app.add_flag("-q,--quiet", options.quiet, "no progress bar, and no estimate before a long run");

    try {
        // CLI11 throws for --help and --version as well, so the handler below also serves runs
        // that succeed.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // The cast limits the search to errors about the number of arguments; another mistake
        // keeps CLI11's own message even if some option was also repeated.
        const CLI::Option* repeated =
            dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr ? repeated_single_option(app) : nullptr;
        if (repeated != nullptr) {
            std::cerr << repeated->get_name() << ": given more than once, but it takes one value\n"
                      << "Run with --help for more information.\n";
            return 2;
        }
        // exit() prints the help, the version or the error and returns CLI11's own code. 0 is kept
        // for help and version; the rest become 2, the status promised for a bad command line.
        const int status = app.exit(error);
        return status == 0 ? 0 : 2;
    }
    // Every 32-bit value is a legal seed, so no number could stand for "not given": the option
    // itself is asked, and -s 0 stays distinct from no -s.
    if (*seed_option) options.seed = seed;
    if (*passes_option) options.passes = passes;
    options.alternative = alternative_named(alternative);
    if (std::string problem = inputs_problem(options); !problem.empty()) {
        std::cerr << "nullrich-batch: " << problem << "\n";
        return 2;
    }
    options.format = format == "table"  ? InputFormat::table
                     : format == "data" ? InputFormat::data
                                        : InputFormat::automatic;
    // With no -m the string is empty and none of these match, which leaves the choice of method to
    // the library.
    if (method == "rejection") options.method = NullMethod::rejection;
    if (method == "shuffle") options.method = NullMethod::shuffle;
    if (method == "cells") options.method = NullMethod::cells;
    if (method == "presence") options.method = NullMethod::presence;
    if (method == "scatter") options.method = NullMethod::scatter;
    // Has to precede run_batch(), which creates the output files and registers them for this
    // cleanup, so that a signal during the run finds the handlers in place.
    install_interrupt_cleanup();
    return run_batch(options);
}
