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

#include "figure_render.h"
#include "interrupt_cleanup.h"
#include "nullrich/nullrich.h"
#include "output_file.h"
#include "results_file.h"
#include "strict_data_file.h"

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
    if (!options.exact && (!options.report_file.empty() || !options.plot_file.empty()))
        return std::string(options.report_file.empty() ? "--plot" : "--report") +
               " with --passes 0 needs the exact null distribution: give --exact, or --passes 1 or more";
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

// The sampler that draws the passes, and its threads.
struct PassPlan {
    NullMethod method = NullMethod::shuffle;
    int32_t threads = 1;
};

// What a run of passes holds beside its sampler: a block of rows and their text.
int64_t pass_block_bytes(const CommunityData& data) {
    return PASSES_PER_BLOCK * static_cast<int64_t>(data.n_columns()) * (4 + 12);
}

int64_t pass_bytes(const Analysis& analysis, const PassPlan& plan) {
    return analysis.sampler_bytes(plan.method, plan.threads) + pass_block_bytes(analysis.data());
}

std::string megabytes(int64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// The method and threads for the passes: -m, or the faster method for the
// data; -j, or every core, but no more threads than there are cores and runs
// of passes. Without -j, threads are dropped until the passes fit in memory;
// without -m, the cells method is taken when even one shuffle thread cannot
// fit. "" or why the passes cannot fit, with what to change.
std::string plan_passes(const BatchOptions& options, const Analysis& analysis, PassPlan& plan) {
    plan.method = options.method ? *options.method : analysis.fastest_method();
    plan.threads = plan.method == NullMethod::rejection ? 1 : useful_threads(options.passes, options.threads);
    const int64_t budget = memory_budget().bytes;
    if (options.threads == 0)
        while (plan.threads > 1 && pass_bytes(analysis, plan) > budget) --plan.threads;
    const PassPlan one_thread{plan.method, 1}, cells{NullMethod::cells, plan.threads};
    if (!options.method && plan.method == NullMethod::shuffle && pass_bytes(analysis, one_thread) > budget)
        plan.method = NullMethod::cells;
    if (pass_bytes(analysis, plan) <= budget) return "";
    std::string problem = options.data_file + ": the passes need about " + megabytes(pass_bytes(analysis, plan)) +
                          " (" + null_method_name(plan.method) + " method, " + std::to_string(plan.threads) +
                          (plan.threads == 1 ? " thread" : " threads") + ") but about " + megabytes(budget) +
                          " are free under this process's memory limits";
    if (plan.method != NullMethod::cells && pass_bytes(analysis, cells) <= budget)
        problem += "; -m cells needs about " + megabytes(pass_bytes(analysis, cells));
    if (plan.threads > 1 && pass_bytes(analysis, one_thread) <= budget)
        problem += "; -j 1 needs about " + megabytes(pass_bytes(analysis, one_thread));
    return problem;
}

// Draws the passes, which the analysis counts, and writes the rows where
// -o says; "" or why an output failed.
std::string run_passes(const BatchOptions& options, const PassPlan& plan, Analysis& analysis, int32_t seed,
                       OutputFile* results) {
    const PassEstimate estimate = analysis.estimate_passes(plan.method, options.passes, plan.threads);
    if (!std::isnan(estimate.seconds))
        tell_estimate(options, estimate.seconds,
                      std::to_string(options.passes) + " passes (" + null_method_name(plan.method) + " method, " +
                          std::to_string(plan.threads) + (plan.threads == 1 ? " thread)" : " threads)"));
    analysis.start_passes(plan.method, seed, plan.threads);
    const auto columns = static_cast<size_t>(analysis.data().n_columns());
    const bool bar_on_its_own = results == nullptr || !on_the_terminal_of_standard_error(results->file);
    Progress progress{isatty(STDERR_FILENO) && !options.quiet && bar_on_its_own, options.passes};
    std::string text = results_header_line(analysis.data());
    std::vector<int32_t> rows;
    for (int64_t first = 0; first < options.passes; first += PASSES_PER_BLOCK) {
        const int64_t passes = std::min(PASSES_PER_BLOCK, options.passes - first);
        analysis.draw_passes(passes, &rows, nullptr);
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

// What the exact method computes for these options: the columns for --exact
// and --distribution, the sizes of the curve for --curve and --plot-curve;
// the report and the joint tests use it with --exact only.
ExactRequest exact_request(const BatchOptions& options) {
    ExactRequest request;
    request.columns = wants_exact(options);
    request.curve = !options.curve_file.empty() || !options.plot_curve_file.empty();
    request.in_report = options.exact;
    return request;
}

bool wants_exact_work(const BatchOptions& options) {
    const ExactRequest request = exact_request(options);
    return request.columns || request.curve;
}

// "" or why the exact distribution cannot fit in the memory this process may
// still take, with what to change.
std::string exact_memory_problem(const BatchOptions& options, const Analysis& analysis) {
    if (!wants_exact(options)) return "";
    const int32_t threads = exact_threads(options);
    const ExactEstimate estimate = analysis.estimate_exact(threads, exact_request(options));
    const MemoryBudget budget = memory_budget();
    // Each thread's stack, and the outputs' text, come on top.
    const double needed = estimate.bytes + 16e6 + 8.4e6 * threads;
    const auto limit = static_cast<double>(budget.bytes);
    if (!(limit > 0) || needed <= limit) return "";
    char text[400];
    std::snprintf(text, sizeof text,
                  "the exact distribution needs about %.0f MB, more than the %.0f MB of %s; "
                  "raise the limit, or run without --exact and --distribution, or with fewer columns or species",
                  needed / 1e6, limit / 1e6, budget.limit.c_str());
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
void compute_exact(const BatchOptions& options, Analysis& analysis) {
    const int32_t threads = exact_threads(options);
    const ExactRequest request = exact_request(options);
    const ExactEstimate estimate = analysis.estimate_exact(threads, request);
    tell_estimate(options, estimate.seconds,
                  "the exact distribution of " + std::to_string(estimate.distributions) + " columns");
    analysis.compute_exact(threads, nullptr, request);
}

int run_loaded(const BatchOptions& options, const PassPlan& pass_plan, Analysis& analysis, int32_t seed) {
    const Outputs plan = plan_outputs(options);
    OutputSet outputs;
    outputs.watch = {add_interrupt_cleanup, remove_interrupt_cleanup};
    if (std::string problem = open_outputs(plan.requests, outputs); !problem.empty()) return fail(outputs, problem);
    const auto output = [&outputs](int index) { return index < 0 ? nullptr : &outputs.files[index]; };

    // The exact distribution comes first: the joint tests take their
    // statistics and thresholds from it before the passes.
    if (wants_exact_work(options)) compute_exact(options, analysis);
    if (options.passes > 0)
        if (std::string problem = run_passes(options, pass_plan, analysis, seed, output(plan.results));
            !problem.empty())
            return fail(outputs, problem);

    std::vector<std::pair<OutputFile*, std::string>> texts;
    if (plan.results >= 0 && options.passes == 0)
        texts.emplace_back(output(plan.results), results_header_line(analysis.data()));
    if (plan.summary >= 0) texts.emplace_back(output(plan.summary), analysis.summary_csv());
    if (plan.distribution >= 0)
        texts.emplace_back(output(plan.distribution), distribution_csv(analysis.distribution()));
    if (plan.report >= 0 || plan.plot >= 0) {
        const std::vector<ReportRow> rows = analysis.report();
        if (plan.report >= 0) texts.emplace_back(output(plan.report), report_csv(rows, options.exact));
        if (plan.plot >= 0) {
            const std::string svg = richness_figure_svg(figure_rows(rows), figure_caption(options, pass_plan, seed));
            std::string bytes;
            if (std::string problem = rendered_figure("--plot", options.plot_file, svg, bytes); !problem.empty())
                return fail(outputs, problem);
            texts.emplace_back(output(plan.plot), std::move(bytes));
        }
    }
    if (plan.global >= 0) texts.emplace_back(output(plan.global), global_csv(analysis.global_test()));
    if (plan.curve >= 0 || plan.plot_curve >= 0) {
        std::vector<CurvePoint> curve;
        analysis.curve(exact_threads(options), nullptr, curve);
        if (plan.curve >= 0) texts.emplace_back(output(plan.curve), curve_csv(curve));
        if (plan.plot_curve >= 0) {
            const std::string svg = curve_figure_svg(curve, analysis.data(), figure_caption(options, pass_plan, seed));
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

// An input's text, and its name as messages show it ("-" for standard input).
struct InputFile {
    std::string name;
    std::string text;
};

std::string read_input(const std::string& path, InputFile& input) {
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
    InputFile input, groups;
    if (std::string problem = read_input(options.data_file, input); !problem.empty()) {
        report(problem);
        return 1;
    }
    ReadOptions read_options;
    read_options.format = options.format;
    read_options.species_rows = options.species_rows;
    read_options.skipped_columns = options.skipped_columns;
    if (!options.groups_file.empty()) {
        if (std::string problem = read_input(options.groups_file, groups); !problem.empty()) {
            report(problem);
            return 1;
        }
    }
    ReadMessages messages;
    CommunityData data;
    try {
        data = read_community(input.name, input.text, read_options, messages,
                              options.groups_file.empty() ? nullptr : &groups.text, groups.name);
    } catch (const Error& error) {
        if (error.code() != ErrorCode::invalid_data) throw;
        report(error.what());
        return 1;
    }
    for (const std::string& note : messages.notes) report("note: " + note);
    for (const std::string& warning : messages.warnings) report("warning: " + warning);
    if (std::string problem = usage_problem(options, data); !problem.empty()) {
        report(problem);
        return 2;
    }
    Analysis analysis(std::move(data));
    PassPlan pass_plan;
    if (options.passes > 0) {
        if (options.method == NullMethod::rejection)
            if (std::string problem = analysis.method_problem(NullMethod::rejection); !problem.empty()) {
                report(options.data_file + ": " + problem + "; the shuffle method has no such limit");
                return 1;
            }
        if (std::string problem = plan_passes(options, analysis, pass_plan); !problem.empty()) {
            report(problem);
            return 1;
        }
    }
    if (std::string problem = exact_memory_problem(options, analysis); !problem.empty()) {
        report(options.data_file + ": " + problem);
        return 1;
    }
    const int32_t seed = options.seed ? *options.seed : clock_seed();
    if (options.passes > 0) {
        std::cerr << "seed: " << seed << "\nmethod: " << null_method_name(pass_plan.method) << "\n";
        if (pass_plan.method == NullMethod::rejection && seed > -1)
            report("warning: with the rejection method every seed from -1 up gives the stream of seed -1; seed " +
                   std::to_string(seed) + " repeats it. Use seeds below -1 for distinct streams");
    }
    return run_loaded(options, pass_plan, analysis, seed);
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
    } catch (const Error& error) {
        report(error.what());
        return 1;
    } catch (const std::bad_alloc&) {
        report("not enough memory for this data set");
        return 1;
    } catch (const std::system_error& error) {
        report(std::string("cannot start the worker threads: ") + error.what());
        return 1;
    }
}

}  // namespace nullrich
