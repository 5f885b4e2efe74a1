#include "batch_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <system_error>
#include <vector>

#include "batch_reader.h"
#include "community_input.h"
#include "curve_figure.h"
#include "exact_distribution.h"
#include "figure.h"
#include "figure_render.h"
#include "global_test.h"
#include "interrupt_cleanup.h"
#include "multiple_testing.h"
#include "nullrich/nullrich.h"
#include "output_file.h"
#include "ran2.h"
#include "report.h"
#include "results_file.h"
#include "richness_curve.h"

namespace nullrich {

namespace {

constexpr int64_t PASSES_PER_BLOCK = 2048;

void report(const std::string& message) {
    std::cerr << "nullrich-batch: " << message << "\n";
}

// h:mm:ss, or -:--:-- while the rate is unknown.
std::string clock_time(double seconds) {
    if (!(seconds >= 0 && seconds < 1e9)) return "-:--:--";
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

// A job expected to take longer is announced with its estimate.
constexpr double LONG_JOB_SECONDS = 10;

// "40 s", "2 min", "3.5 h", "12 days": as precise as an estimate deserves.
std::string rough_time(double seconds) {
    char text[48];
    if (seconds < 90)
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds < 90 * 60)
        std::snprintf(text, sizeof text, "%.0f min", seconds / 60);
    else if (seconds < 10 * 3600)
        std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
    else if (seconds < 48 * 3600)
        std::snprintf(text, sizeof text, "%.0f h", seconds / 3600);
    else
        std::snprintf(text, sizeof text, "%.0f days", seconds / 86400);
    return text;
}

// One line on standard error before a long job, unless -q, e.g.
// `about 2 min for 9999 passes (cells method, 2 threads)`. The exact
// distribution's estimate, where its cost can be told before it starts,
// belongs here too.
void tell_estimate(const BatchOptions& options, double seconds, const std::string& job) {
    if (options.quiet || !(seconds > LONG_JOB_SECONDS)) return;
    report("about " + rough_time(seconds) + " for " + job);
}

// Shown on standard error while it is a terminal: passes done, rate and
// time left, redrawn at most ten times a second.
struct Progress {
    bool shown = false;
    int64_t total = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_drawn{};

    void update(int64_t done, bool final = false) {
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (!final && now - last_drawn < std::chrono::milliseconds(100)) return;
        last_drawn = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
        const double left = rate > 0 ? static_cast<double>(total - done) / rate : -1;
        const int width = 30;
        const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
        std::fprintf(stderr, "\r[%s%s] %lld/%lld passes  %.0f passes/s  %s left \033[K",
                     std::string(static_cast<size_t>(filled), '=').c_str(),
                     std::string(static_cast<size_t>(width - filled), ' ').c_str(), static_cast<long long>(done),
                     static_cast<long long>(total), rate, clock_time(left).c_str());
        if (final) std::fputc('\n', stderr);
    }
};

// Where each output goes, as the options name them. Without -o the rows go
// to standard output, unless an output that answers the question is asked
// for: then the rows are written only where -o says.
struct Outputs {
    std::vector<OutputRequest> requests;
    int results = -1, summary = -1, report = -1, distribution = -1, plot = -1, global = -1, curve = -1,
        plot_curve = -1;  // indices, -1 when not asked for
};

Outputs plan_outputs(const BatchOptions& options) {
    Outputs outputs;
    const auto add = [&outputs](int& index, const char* option, const std::string& path) {
        if (path.empty()) return;
        index = static_cast<int>(outputs.requests.size());
        outputs.requests.push_back({option, path});
    };
    const bool answers_asked = !options.report_file.empty() || !options.distribution_file.empty() ||
                               !options.plot_file.empty() || !options.global_file.empty() ||
                               !options.curve_file.empty() || !options.plot_curve_file.empty();
    add(outputs.results, "--output", options.output.empty() && !answers_asked ? "-" : options.output);
    add(outputs.summary, "--summary", options.summary_file);
    add(outputs.report, "--report", options.report_file);
    add(outputs.distribution, "--distribution", options.distribution_file);
    add(outputs.plot, "--plot", options.plot_file);
    add(outputs.global, "--global", options.global_file);
    add(outputs.curve, "--curve", options.curve_file);
    add(outputs.plot_curve, "--plot-curve", options.plot_curve_file);
    return outputs;
}

bool wants_exact(const BatchOptions& options) {
    return options.exact || !options.distribution_file.empty();
}

// Options that cannot work together, or with this input; "" when they can.
std::string usage_problem(const BatchOptions& options, const CommunityData& data) {
    const bool holds_observations = !data.observed_richness.empty();
    if (!holds_observations && !options.report_file.empty())
        return options.data_file +
               ": --report needs a community table; a nullrich data file holds no observed richness";
    if (!holds_observations && !options.plot_file.empty())
        return options.data_file + ": --plot needs a community table; a nullrich data file holds no observed richness";
    if (!holds_observations && !options.global_file.empty())
        return options.data_file +
               ": --global needs a community table; a nullrich data file holds no observed richness";
    return "";
}

std::string figure_text_problem(const BatchOptions& options) {
    if (options.plot_file.empty() && options.plot_curve_file.empty() &&
        (!options.plot_title.empty() || !options.plot_caption.empty()))
        return "--title and --caption go on the figure: give --plot FILE too";
    return "";
}

// A figure's format comes from its file's extension: refused before
// anything runs when it is unknown, or needs what this build lacks.
std::string figure_format_problem(const BatchOptions& options) {
    FigureFormat format = FigureFormat::svg;
    if (!options.plot_file.empty())
        if (std::string problem = figure_format_of("--plot", options.plot_file, format); !problem.empty())
            return problem;
    if (!options.plot_curve_file.empty())
        if (std::string problem = figure_format_of("--plot-curve", options.plot_curve_file, format); !problem.empty())
            return problem;
    return "";
}

std::string passes_problem(const BatchOptions& options) {
    if (options.passes > 0) return "";
    if (!wants_exact(options) && options.curve_file.empty() && options.plot_curve_file.empty())
        return "--passes 0 draws nothing: give --exact for the exact null distribution alone";
    if (!options.summary_file.empty()) return "--summary summarizes passes: give --passes 1 or more";
    if (!options.global_file.empty()) return "--global tests against the passes: give --passes 1 or more";
    return "";
}

// A bar drawn between the rows on one terminal would garble both.
bool on_the_terminal_of_standard_error(std::FILE* file) {
    struct stat output {};
    struct stat error {};
    return isatty(fileno(file)) && fstat(fileno(file), &output) == 0 && fstat(STDERR_FILENO, &error) == 0 &&
           output.st_rdev == error.st_rdev;
}

int fail(OutputSet& outputs, const std::string& message) {
    abandon_outputs(outputs);
    report(message);
    return 1;
}

// What the passes feed besides the rows: each column's values, and the
// joint tests, each read block by block and null when not asked for.
struct PassTallies {
    std::vector<RichnessHistogram> histograms;
    FwerAccumulator* fwer = nullptr;
    GlobalAccumulator* global = nullptr;
};

// The sampler that draws the passes, and its threads.
struct PassPlan {
    NullMethod method = NullMethod::shuffle;
    int32_t threads = 1;
};

// What a run of passes holds beside its sampler: a block of rows and their text.
int64_t pass_block_bytes(const CommunityData& data) {
    return PASSES_PER_BLOCK * static_cast<int64_t>(data.n_columns()) * (4 + 12);
}

int64_t pass_bytes(const CommunityData& data, const PassPlan& plan) {
    return null_sampler_bytes(data, plan.method, plan.threads) + pass_block_bytes(data);
}

std::string megabytes(int64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// The method and threads for the passes: -m, or the faster method for the
// data; -j, or every core, but no more threads than there are cores and runs
// of passes. Without -j, threads are dropped until the passes fit in memory;
// without -m, the cells method is taken when even one shuffle thread cannot
// fit. "" or why the passes cannot fit, with what to change.
std::string plan_passes(const BatchOptions& options, const CommunityData& data, PassPlan& plan) {
    plan.method = options.method ? *options.method : fastest_null_method(data);
    plan.threads = plan.method == NullMethod::rejection
                       ? 1
                       : useful_threads(options.passes, options.threads > 0 ? options.threads : available_cores());
    const int64_t budget = memory_budget_bytes();
    if (options.threads == 0)
        while (plan.threads > 1 && pass_bytes(data, plan) > budget) --plan.threads;
    const PassPlan one_thread{plan.method, 1}, cells{NullMethod::cells, plan.threads};
    if (!options.method && plan.method == NullMethod::shuffle && pass_bytes(data, one_thread) > budget)
        plan.method = NullMethod::cells;
    if (pass_bytes(data, plan) <= budget) return "";
    std::string problem = options.data_file + ": the passes need about " + megabytes(pass_bytes(data, plan)) + " (" +
                          null_method_name(plan.method) + " method, " + std::to_string(plan.threads) +
                          (plan.threads == 1 ? " thread" : " threads") + ") but about " + megabytes(budget) +
                          " are free under this process's memory limits";
    if (plan.method != NullMethod::cells && pass_bytes(data, cells) <= budget)
        problem += "; -m cells needs about " + megabytes(pass_bytes(data, cells));
    if (plan.threads > 1 && pass_bytes(data, one_thread) <= budget)
        problem += "; -j 1 needs about " + megabytes(pass_bytes(data, one_thread));
    return problem;
}

// Draws the passes, writes the rows where -o says and feeds the tallies;
// "" or why an output failed.
std::string run_passes(const BatchOptions& options, const PassPlan& plan, const CommunityData& data, int32_t seed,
                       OutputFile* results, PassTallies& tallies) {
    std::vector<RichnessHistogram>& histograms = tallies.histograms;
    if (const std::optional<double> pass_seconds = null_pass_seconds(data, plan.method))
        tell_estimate(options, *pass_seconds * static_cast<double>(options.passes) / plan.threads,
                      std::to_string(options.passes) + " passes (" + null_method_name(plan.method) + " method, " +
                          std::to_string(plan.threads) + (plan.threads == 1 ? " thread)" : " threads)"));
    NullSampler sampler;
    prepare_null_sampler(sampler, data, plan.method, seed, plan.threads);
    const auto columns = static_cast<size_t>(data.n_columns());
    histograms.assign(columns, RichnessHistogram{});
    const bool bar_on_its_own = results == nullptr || !on_the_terminal_of_standard_error(results->file);
    Progress progress{isatty(STDERR_FILENO) && !options.quiet && bar_on_its_own, options.passes};
    std::string text = results_header_line(data);
    std::vector<int32_t> rows;
    for (int64_t first = 0; first < options.passes; first += PASSES_PER_BLOCK) {
        const int64_t passes = std::min(PASSES_PER_BLOCK, options.passes - first);
        rows.resize(static_cast<size_t>(passes) * columns);  // every row is written in full
        draw_null_passes(sampler, passes, rows.data(), nullptr);
        for (size_t i = 0; i < rows.size(); ++i) add_value(histograms[i % columns], rows[i]);
        if (tallies.fwer != nullptr) add_fwer_passes(*tallies.fwer, rows.data(), passes);
        if (tallies.global != nullptr) add_global_passes(*tallies.global, rows.data(), passes, data.n_columns());
        if (results != nullptr) {
            for (size_t row = 0; row < static_cast<size_t>(passes); ++row) {
                append_results_fields(text, rows.data() + row * columns, columns);
                text += '\n';
            }
            if (std::string problem = write_output(*results, text); !problem.empty()) return problem;
        }
        text.clear();
        progress.update(first + passes, first + passes == options.passes);
    }
    return "";
}

// As for the passes: no more threads than cores, whatever -j asks.
int32_t exact_threads(const BatchOptions& options) {
    return std::min(available_cores(), options.threads > 0 ? options.threads : available_cores());
}

// "" or why the exact distribution cannot fit in the memory this process may
// use (its address-space limit, or the machine's memory), with what to change.
std::string exact_memory_problem(const BatchOptions& options, const CommunityData& data) {
    if (!wants_exact(options)) return "";
    const int32_t threads = exact_threads(options);
    const ExactEstimate estimate = estimate_exact(data.species_abundances, column_sizes(data), threads);
    double limit = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
    std::string which = "the machine's memory";
    for (const auto& [resource, name] : {std::pair{RLIMIT_AS, "the address-space limit (ulimit -v)"},
                                         std::pair{RLIMIT_DATA, "the data-size limit (ulimit -d)"}}) {
        rlimit current{};
        if (getrlimit(resource, &current) == 0 && current.rlim_cur != RLIM_INFINITY &&
            static_cast<double>(current.rlim_cur) < limit) {
            limit = static_cast<double>(current.rlim_cur);
            which = name;
        }
    }
    // The program, its data and each thread's stack come on top.
    const double needed = estimate.bytes + 64e6 + 8.4e6 * threads;
    if (!(limit > 0) || needed <= limit) return "";
    char text[400];
    std::snprintf(text, sizeof text,
                  "the exact distribution needs about %.0f MB, more than the %.0f MB of %s; "
                  "raise the limit, or run without --exact and --distribution, or with fewer columns or species",
                  needed / 1e6, limit / 1e6, which.c_str());
    return text;
}

// The figure in its file's format (checked before the run); "" or why it
// could not be rendered.
std::string rendered_figure(const std::string& option, const std::string& path, const std::string& svg,
                            std::string& bytes) {
    FigureFormat format = FigureFormat::svg;
    figure_format_of(option, path, format);
    RenderedFigure rendered;
    if (std::string problem = render_figure(svg, format, rendered); !problem.empty())
        return option + " " + path + ": " + problem;
    if (!rendered.note.empty()) report("warning: " + option + " " + path + ": " + rendered.note);
    bytes = std::move(rendered.bytes);
    return "";
}

FigureCaption figure_caption(const BatchOptions& options, const PassPlan& pass_plan, int32_t seed) {
    return {options.data_file,
            options.passes,
            options.exact,
            options.passes > 0 ? std::to_string(seed) : "",
            options.passes > 0 ? null_method_name(pass_plan.method) : "",
            options.plot_title,
            options.plot_caption};
}

// The exact distribution of every column when it is wanted, and of every
// size of the curve, in one pass over the species.
void exact_with_curve(const BatchOptions& options, const CommunityData& data, const std::vector<int64_t>& curve_at,
                      std::vector<std::vector<double>>& exact, std::vector<std::vector<double>>& curve_exact,
                      std::vector<ExactMethod>& exact_methods, std::vector<std::vector<double>>& exact_logs) {
    std::vector<int64_t> sizes = wants_exact(options) ? column_sizes(data) : std::vector<int64_t>{};
    const size_t columns = sizes.size();
    sizes.insert(sizes.end(), curve_at.begin(), curve_at.end());
    const int32_t threads = exact_threads(options);
    tell_estimate(options, estimate_exact(data.species_abundances, sizes, threads).seconds,
                  "the exact distribution of " + std::to_string(sizes.size()) + " columns");
    exact_richness_distributions(data.species_abundances, sizes, threads, nullptr, exact, &exact_methods, &exact_logs,
                                 columns);
    curve_exact.assign(std::make_move_iterator(exact.begin() + static_cast<std::ptrdiff_t>(columns)),
                       std::make_move_iterator(exact.end()));
    exact.resize(columns);
    exact_methods.resize(columns);
    exact_logs.resize(columns);
}

int run_loaded(const BatchOptions& options, const PassPlan& pass_plan, const CommunityData& data, int32_t seed) {
    const Outputs plan = plan_outputs(options);
    OutputSet outputs;
    outputs.watch = {add_interrupt_cleanup, remove_interrupt_cleanup};
    if (std::string problem = open_outputs(plan.requests, outputs); !problem.empty()) return fail(outputs, problem);
    const auto output = [&outputs](int index) { return index < 0 ? nullptr : &outputs.files[index]; };

    // The exact distribution comes first: the joint tests take their
    // statistics and thresholds from it before the passes.
    std::vector<std::vector<double>> exact, curve_exact;
    std::vector<int64_t> curve_at;
    const bool wants_curve = plan.curve >= 0 || plan.plot_curve >= 0;
    if (wants_curve) curve_at = curve_sizes(data);
    std::vector<ExactMethod> exact_methods;
    std::vector<std::vector<double>> exact_logs;
    if (wants_exact(options) || wants_curve)
        exact_with_curve(options, data, curve_at, exact, curve_exact, exact_methods, exact_logs);
    const std::vector<std::vector<double>> no_exact;
    const std::vector<std::vector<double>>& report_exact = options.exact ? exact : no_exact;

    PassTallies tallies;
    FwerAccumulator fwer;
    GlobalAccumulator global;
    if (plan.report >= 0 && options.passes > 0) {
        fwer = start_fwer_for_columns(data, report_exact);
        tallies.fwer = &fwer;
    }
    if (plan.global >= 0) {
        global = start_global_test(data, report_exact);
        tallies.global = &global;
    }
    if (options.passes > 0)
        if (std::string problem = run_passes(options, pass_plan, data, seed, output(plan.results), tallies);
            !problem.empty())
            return fail(outputs, problem);
    const std::vector<RichnessHistogram>& histograms = tallies.histograms;

    std::vector<std::pair<OutputFile*, std::string>> texts;
    if (plan.results >= 0 && options.passes == 0) texts.emplace_back(output(plan.results), results_header_line(data));
    if (plan.summary >= 0) texts.emplace_back(output(plan.summary), summary_csv(data, histograms));
    if (plan.distribution >= 0)
        texts.emplace_back(output(plan.distribution), distribution_csv(data, exact, exact_logs));
    if (plan.report >= 0 || plan.plot >= 0) {
        const std::vector<ReportRow> rows =
            build_report(data, histograms, report_exact, tallies.fwer ? fwer_adjusted(fwer) : std::vector<double>{},
                         exact_methods, exact_logs);
        if (plan.report >= 0) texts.emplace_back(output(plan.report), report_csv(rows, options.exact));
        if (plan.plot >= 0) {
            const std::string svg = richness_figure_svg(figure_rows(rows), figure_caption(options, pass_plan, seed));
            std::string bytes;
            if (std::string problem = rendered_figure("--plot", options.plot_file, svg, bytes); !problem.empty())
                return fail(outputs, problem);
            texts.emplace_back(output(plan.plot), std::move(bytes));
        }
    }
    if (plan.global >= 0)
        texts.emplace_back(output(plan.global), global_csv(global_test_rows(global, data, report_exact)));
    if (wants_curve) {
        const std::vector<CurvePoint> curve = richness_curve(data.species_abundances, curve_at, curve_exact);
        if (plan.curve >= 0) texts.emplace_back(output(plan.curve), curve_csv(curve));
        if (plan.plot_curve >= 0) {
            const std::string svg = curve_figure_svg(curve, data, figure_caption(options, pass_plan, seed));
            std::string bytes;
            if (std::string problem = rendered_figure("--plot-curve", options.plot_curve_file, svg, bytes);
                !problem.empty())
                return fail(outputs, problem);
            texts.emplace_back(output(plan.plot_curve), std::move(bytes));
        }
    }
    for (auto& [file, text] : texts)
        if (std::string problem = write_output(*file, text); !problem.empty()) return fail(outputs, problem);
    if (std::string problem = publish_outputs(outputs); !problem.empty()) return fail(outputs, problem);
    return 0;
}

std::string read_input(const std::string& path, InputText& input) {
    input.name = path;
    if (path != "-") return read_text_file(path, input.text);
    if (std::string problem = read_all(STDIN_FILENO, "standard input", input.text); !problem.empty()) return problem;
    // A standard input closed at start is opened on /dev/null: empty too.
    return input.text.empty() ? "standard input is empty (or closed)" : "";
}

// "" or the collision of an output with an input, or of two outputs.
std::string collision(const BatchOptions& options) {
    std::vector<InputRequest> inputs = {{"DATA", options.data_file}};
    if (!options.groups_file.empty()) inputs.push_back({"--groups", options.groups_file});
    return output_collision(plan_outputs(options).requests, inputs);
}

// Set when descriptor 0 was closed at the start and now reads /dev/null.
bool standard_input_was_closed = false;

// An input read from a closed standard input would look empty; say why.
std::string closed_input_problem(const BatchOptions& options) {
    if (!standard_input_was_closed) return "";
    if (options.data_file == "-") return "DATA -: standard input is closed; nothing to read";
    if (options.groups_file == "-") return "--groups -: standard input is closed; nothing to read";
    return "";
}

int run_checked(const BatchOptions& options) {
    InputText input, groups;
    if (std::string problem = read_input(options.data_file, input); !problem.empty()) {
        report(problem);
        return 1;
    }
    InputOptions input_options;
    input_options.format = options.format;
    input_options.species_rows = options.species_rows;
    input_options.skipped_columns = options.skipped_columns;
    if (!options.groups_file.empty()) {
        if (std::string problem = read_input(options.groups_file, groups); !problem.empty()) {
            report(problem);
            return 1;
        }
        input_options.groups = &groups;
    }
    CommunityData data;
    std::vector<std::string> warnings, notes;
    if (std::string problem = parse_community_input(input, input_options, data, warnings, notes); !problem.empty()) {
        report(problem);
        return 1;
    }
    for (const std::string& note : notes) report("note: " + note);
    for (const std::string& warning : warnings) report("warning: " + warning);
    if (std::string problem = usage_problem(options, data); !problem.empty()) {
        report(problem);
        return 2;
    }
    PassPlan pass_plan;
    if (options.passes > 0) {
        if (options.method == NullMethod::rejection)
            if (std::string problem = sampler_limit_problem(data); !problem.empty()) {
                report(options.data_file + ": " + problem + "; the shuffle method has no such limit");
                return 1;
            }
        if (std::string problem = plan_passes(options, data, pass_plan); !problem.empty()) {
            report(problem);
            return 1;
        }
    }
    if (std::string problem = exact_memory_problem(options, data); !problem.empty()) {
        report(options.data_file + ": " + problem);
        return 1;
    }
    const int32_t seed = options.seed ? *options.seed : seed_from_clock();
    if (options.passes > 0) {
        std::cerr << "seed: " << seed << "\nmethod: " << null_method_name(pass_plan.method) << "\n";
        if (pass_plan.method == NullMethod::rejection && seed > -1)
            report("warning: with the rejection method every seed from -1 up gives the stream of seed -1; seed " +
                   std::to_string(seed) + " repeats it. Use seeds below -1 for distinct streams");
    }
    return run_loaded(options, pass_plan, data, seed);
}

}  // namespace

bool open_closed_standard_streams() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as those below it are open.
        if (open("/dev/null", O_RDWR | O_NOCTTY) != descriptor) {
            report(std::string("cannot open /dev/null in place of a closed standard stream: ") + std::strerror(errno));
            return false;
        }
        if (descriptor == STDIN_FILENO) standard_input_was_closed = true;
    }
    return true;
}

int run_batch(const BatchOptions& options) {
    // Mistakes on the command line are refused before the data is read, and
    // before anything exists to be harmed.
    for (const std::string& problem :
         {passes_problem(options), figure_text_problem(options), figure_format_problem(options), collision(options)})
        if (!problem.empty()) {
            report(problem);
            return 2;
        }
    if (std::string problem = closed_input_problem(options); !problem.empty()) {
        report(problem);
        return 1;
    }
    try {
        return run_checked(options);
    } catch (const std::bad_alloc&) {
        report("not enough memory for this data set");
        return 1;
    } catch (const std::system_error& error) {
        report(std::string("cannot start the worker threads: ") + error.what());
        return 1;
    }
}

}  // namespace nullrich
