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
#include "nullrich/files.h"
#include "nullrich/nullrich.h"
#include "output_file.h"

namespace nullrich {

namespace {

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

// One line on standard error before a long job, unless -q, e.g.
// `about 2 min for 9999 passes (cells method, 2 threads)`. The exact
// distribution's estimate, where its cost can be told before it starts,
// belongs here too.
void tell_estimate(const BatchOptions& options, double seconds, const std::string& job) {
    if (options.quiet || !(seconds > LONG_JOB_SECONDS)) return;
    report("about " + rough_duration(seconds) + " for " + job);
}

// Shown on standard error while it is a terminal: passes done, rate and
// time left, redrawn at most ten times a second.
struct Progress {
    bool shown = false;
    int64_t total = 0;
    // Passes are counted; the exact stage's steps differ in cost, so only
    // its share done is shown.
    bool share_only = false;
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
        const std::string bar =
            std::string(static_cast<size_t>(filled), '=') + std::string(static_cast<size_t>(width - filled), ' ');
        if (share_only)
            std::fprintf(stderr, "\r[%s] exact distribution %3lld%%  %s left \033[K", bar.c_str(),
                         static_cast<long long>(total > 0 ? 100 * done / total : 100), clock_time(left).c_str());
        else
            std::fprintf(stderr, "\r[%s] %lld/%lld passes  %.0f passes/s  %s left \033[K", bar.c_str(),
                         static_cast<long long>(done), static_cast<long long>(total), rate, clock_time(left).c_str());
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

// A PDF or PNG figure larger than librsvg reads is refused before the work.
std::string figure_size_problem(const BatchOptions& options, const CommunityData& data) {
    const FigureCaption caption{options.data_file, 0, false, "", "", options.plot_title, options.plot_caption};
    const int64_t sites = data.n_samples(), groups = data.n_groups();
    FigureFormat format = FigureFormat::svg;
    if (!options.plot_file.empty() && figure_format_of("--plot", options.plot_file, format).empty())
        if (std::string problem = figure_size_problem(format, richness_figure_elements_at_most(sites, groups, caption));
            !problem.empty())
            return "--plot " + options.plot_file + ": " + problem;
    if (!options.plot_curve_file.empty() && figure_format_of("--plot-curve", options.plot_curve_file, format).empty())
        if (std::string problem = figure_size_problem(format, curve_figure_elements_at_most(sites, groups, caption));
            !problem.empty())
            return "--plot-curve " + options.plot_curve_file + ": " + problem;
    return "";
}

// Without passes the rows are a header alone; the exact answers are only in
// these files.
std::string no_answer_problem(const BatchOptions& options) {
    if (!options.passes || *options.passes > 0 || !options.exact) return "";
    if (options.report_file.empty() && options.distribution_file.empty() && options.plot_file.empty() &&
        options.curve_file.empty() && options.plot_curve_file.empty())
        return "--exact with --passes 0 writes no answer: give --report, --distribution or --plot FILE for the "
               "exact null distribution";
    return "";
}

// What the library is asked for: the answers that the outputs need.
RunOptions run_options(const BatchOptions& options) {
    RunOptions run;
    run.passes = options.passes;
    run.exact = options.exact;
    run.method = options.method;
    run.threads = options.threads;
    run.seed = options.seed;
    run.report = !options.report_file.empty();
    run.figure = !options.plot_file.empty();
    run.distribution = !options.distribution_file.empty();
    run.global = !options.global_file.empty();
    run.summary = !options.summary_file.empty();
    run.curve = !options.curve_file.empty() || !options.plot_curve_file.empty();
    run.alternative = options.alternative;
    run.curve_sizes = options.curve_sizes;
    run.face = Face::cli;
    // The rows go to their file as they are drawn (run_library sets the
    // writer): the plan counts them among the answers that use passes.
    if (plan_outputs(options).results >= 0) run.rows_sink = [](const int32_t*, int64_t) { return true; };
    return run;
}

// The passes the run draws: -n, or without it the default when an output uses passes.
int64_t passes_of(const BatchOptions& options) {
    return passes_drawn(run_options(options));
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

FigureCaption figure_caption(const BatchOptions& options, const RunPlan& plan) {
    const int64_t passes = passes_of(options);
    return {options.data_file,
            passes,
            options.exact,
            passes > 0 ? std::to_string(plan.seed) : "",
            passes > 0 ? null_method_name(plan.method) : "",
            options.plot_title,
            options.plot_caption,
            options.alternative};
}

// Before the work, the estimates of a long job.
void tell_estimates(const BatchOptions& options, const RunPlan& plan) {
    if (plan.uses_exact)
        tell_estimate(options, plan.exact.seconds,
                      "the exact distribution of " + std::to_string(plan.exact.distributions) + " columns");
    if (const int64_t passes = passes_of(options); passes > 0 && !std::isnan(plan.passes.seconds))
        tell_estimate(options, plan.passes.seconds,
                      std::to_string(passes) + " passes (" + null_method_name(plan.method) + " method, " +
                          std::to_string(plan.pass_threads) + (plan.pass_threads == 1 ? " thread)" : " threads)"));
}

// The library's run, with the rows written where -o says as they are drawn
// and the progress bar; "" or why an output failed.
std::string run_library(const BatchOptions& options, const Analysis& analysis, const RunPlan& plan, OutputFile* results,
                        RunResult& result) {
    RunOptions asked = run_options(options);
    const auto columns = static_cast<size_t>(analysis.data().n_columns());
    const bool bar_on_its_own = results == nullptr || !on_the_terminal_of_standard_error(results->file);
    Progress progress{isatty(STDERR_FILENO) && !options.quiet && bar_on_its_own, passes_of(options)};
    std::string problem;
    // The header goes out with the first block of rows.
    std::string text = results != nullptr ? results_header_line(analysis.data()) : "";
    if (results != nullptr) {
        asked.rows_sink = [&](const int32_t* rows, int64_t passes) {
            for (size_t row = 0; row < static_cast<size_t>(passes); ++row) {
                append_results_fields(text, rows + row * columns, columns);
                text += '\n';
            }
            problem = write_output(*results, text);
            text.clear();
            return problem.empty();
        };
    }
    // The exact distribution has a bar of its own before the passes', with
    // its own time left.
    Progress exact{progress.shown, 0, true};
    asked.progress = [&progress, &exact](RunStage stage, int64_t done, int64_t total) {
        Progress& bar = stage == RunStage::passes ? progress : exact;
        bar.total = total;
        if (done == 0) bar.start = std::chrono::steady_clock::now();
        if (done > 0) bar.update(done, done == total);
    };
    result = nullrich::run(analysis, asked, plan);
    return problem;
}

int run_loaded(const BatchOptions& options, const RunPlan& run_plan, const Analysis& analysis) {
    const Outputs plan = plan_outputs(options);
    OutputSet outputs;
    outputs.watch = {add_interrupt_cleanup, remove_interrupt_cleanup, hold_interrupt_cleanup};
    if (std::string problem = open_outputs(plan.requests, outputs); !problem.empty()) return fail(outputs, problem);
    const auto output = [&outputs](int index) { return index < 0 ? nullptr : &outputs.files[index]; };

    tell_estimates(options, run_plan);
    RunResult result;
    if (std::string problem = run_library(options, analysis, run_plan, output(plan.results), result); !problem.empty())
        return fail(outputs, problem);
    // Said even with --quiet: it is about the answer, not the progress.
    if (options.exact && !result.report.empty())
        if (const std::string note = approximation_note(result.report); !note.empty()) report("note: " + note);

    std::vector<std::pair<OutputFile*, std::string>> texts;
    if (plan.results >= 0 && passes_of(options) == 0)
        texts.emplace_back(output(plan.results), results_header_line(analysis.data()));
    if (plan.summary >= 0) texts.emplace_back(output(plan.summary), std::move(result.summary_csv));
    if (plan.distribution >= 0) {
        if (const std::string note = distribution_approximation_note(result.distribution); !note.empty())
            report("note: " + note);
        texts.emplace_back(output(plan.distribution), distribution_csv(result.distribution));
    }
    if (plan.report >= 0) texts.emplace_back(output(plan.report), report_csv(result.report, options.exact));
    if (plan.plot >= 0) {
        const std::string svg =
            richness_figure_svg(figure_rows(result.report, options.alternative), figure_caption(options, run_plan));
        std::string bytes;
        if (std::string problem = rendered_figure("--plot", options.plot_file, svg, bytes); !problem.empty())
            return fail(outputs, problem);
        texts.emplace_back(output(plan.plot), std::move(bytes));
    }
    if (plan.global >= 0) texts.emplace_back(output(plan.global), global_csv(result.global));
    if (plan.curve >= 0 || plan.plot_curve >= 0)
        if (const std::string note = curve_approximation_note(result.curve); !note.empty()) report("note: " + note);
    if (plan.curve >= 0) texts.emplace_back(output(plan.curve), curve_csv(result.curve));
    if (plan.plot_curve >= 0) {
        const std::string svg = curve_figure_svg(result.curve, analysis.data(), figure_caption(options, run_plan));
        std::string bytes;
        if (std::string problem = rendered_figure("--plot-curve", options.plot_curve_file, svg, bytes);
            !problem.empty())
            return fail(outputs, problem);
        texts.emplace_back(output(plan.plot_curve), std::move(bytes));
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
    read_options.group_column = options.group_column;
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
    if (std::string doubt =
            turned_table_warning(data, options.species_rows ? "leave out --species-rows" : "give --species-rows");
        !doubt.empty())
        report("warning: " + options.data_file + ": " + doubt);
    if (std::string problem = usage_problem(options, data); !problem.empty()) {
        report(problem);
        return 2;
    }
    if (std::string problem = figure_size_problem(options, data); !problem.empty()) {
        report(problem);
        return 2;
    }
    const Analysis analysis(std::move(data));
    const RunPlan plan = plan_run(analysis, run_options(options));
    if (!plan.problem.empty()) {
        report(options.data_file + ": " + plan.problem);
        return 1;
    }
    const int64_t passes = passes_of(options);
    if (passes > 0) std::cerr << "seed: " << plan.seed << "\nmethod: " << null_method_name(plan.method) << "\n";
    // Said only when it is not the default, so that a two-sided run's output stays as it was.
    if (options.alternative != Alternative::two_sided && (passes > 0 || options.exact))
        std::cerr << "alternative: " << alternative_name(options.alternative) << "\n";
    for (const std::string& warning : plan.warnings) report("warning: " + warning);
    return run_loaded(options, plan, analysis);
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
         {check_run(run_options(options)), no_answer_problem(options), figure_text_problem(options),
          figure_format_problem(options), collision(options)})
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
