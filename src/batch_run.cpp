#include "batch_run.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <new>
#include <system_error>
#include <vector>

#include "batch_reader.h"
#include "community_input.h"
#include "figure.h"
#include "interrupt_cleanup.h"
#include "nullrich.h"
#include "output_file.h"
#include "ran2.h"
#include "results_file.h"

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
    int results = -1, summary = -1, report = -1, distribution = -1, plot = -1;  // indices, -1 when not asked for
};

Outputs plan_outputs(const BatchOptions& options) {
    Outputs outputs;
    const auto add = [&outputs](int& index, const char* option, const std::string& path) {
        if (path.empty()) return;
        index = static_cast<int>(outputs.requests.size());
        outputs.requests.push_back({option, path});
    };
    const bool answers_asked =
        !options.report_file.empty() || !options.distribution_file.empty() || !options.plot_file.empty();
    add(outputs.results, "--output", options.output.empty() && !answers_asked ? "-" : options.output);
    add(outputs.summary, "--summary", options.summary_file);
    add(outputs.report, "--report", options.report_file);
    add(outputs.distribution, "--distribution", options.distribution_file);
    add(outputs.plot, "--plot", options.plot_file);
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
    return "";
}

std::string passes_problem(const BatchOptions& options) {
    if (options.passes > 0) return "";
    if (!wants_exact(options)) return "--passes 0 draws nothing: give --exact for the exact null distribution alone";
    if (!options.summary_file.empty()) return "--summary summarizes passes: give --passes 1 or more";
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

// Draws the passes, writes the rows where -o says and gathers each column's
// values; "" or why an output failed.
std::string run_passes(const BatchOptions& options, const CommunityData& data, int32_t seed, OutputFile* results,
                       std::vector<RichnessHistogram>& histograms) {
    NullSampler sampler;
    prepare_null_sampler(sampler, data, options.method, seed,
                         options.threads > 0 ? options.threads : available_cores());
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

int32_t exact_threads(const BatchOptions& options) {
    return options.threads > 0 ? options.threads : available_cores();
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

std::vector<FigureRow> figure_rows(const CommunityData& data, const std::vector<ReportRow>& rows) {
    std::vector<FigureRow> figure;
    for (size_t c = 0; c < rows.size(); ++c) {
        const ReportRow& row = rows[c];
        FigureRow mark;
        mark.name = row.column;
        mark.is_group = c >= static_cast<size_t>(data.n_samples());
        mark.observed = row.observed;
        if (row.has_exact) {
            mark.low = row.exact.q025;
            mark.high = row.exact.q975;
            mark.mean = row.exact.mean;
            mark.ses = row.exact.ses;
        } else {
            mark.low = row.q025;
            mark.high = row.q975;
            mark.mean = row.mean;
            mark.ses = row.ses;
        }
        figure.push_back(mark);
    }
    return figure;
}

int run_loaded(const BatchOptions& options, const CommunityData& data, int32_t seed) {
    const Outputs plan = plan_outputs(options);
    OutputSet outputs;
    outputs.watch = {add_interrupt_cleanup, remove_interrupt_cleanup};
    if (std::string problem = open_outputs(plan.requests, outputs); !problem.empty()) return fail(outputs, problem);
    const auto output = [&outputs](int index) { return index < 0 ? nullptr : &outputs.files[index]; };

    std::vector<RichnessHistogram> histograms;
    if (options.passes > 0)
        if (std::string problem = run_passes(options, data, seed, output(plan.results), histograms); !problem.empty())
            return fail(outputs, problem);
    std::vector<std::vector<double>> exact;
    std::vector<ExactMethod> exact_methods;
    if (wants_exact(options))
        exact_richness_distributions(data.species_abundances, column_sizes(data), exact_threads(options), nullptr,
                                     exact, &exact_methods);

    std::vector<std::pair<OutputFile*, std::string>> texts;
    if (plan.results >= 0 && options.passes == 0) texts.emplace_back(output(plan.results), results_header_line(data));
    if (plan.summary >= 0) texts.emplace_back(output(plan.summary), summary_csv(data, histograms));
    if (plan.distribution >= 0) texts.emplace_back(output(plan.distribution), distribution_csv(data, exact));
    if (plan.report >= 0 || plan.plot >= 0) {
        const std::vector<ReportRow> rows =
            build_report(data, histograms, options.exact ? exact : decltype(exact){}, exact_methods);
        if (plan.report >= 0) texts.emplace_back(output(plan.report), report_csv(rows, options.exact));
        if (plan.plot >= 0) {
            const FigureCaption caption{options.data_file, options.passes, options.exact,
                                        options.passes > 0 ? std::to_string(seed) : ""};
            texts.emplace_back(output(plan.plot), richness_figure_svg(figure_rows(data, rows), caption));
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
    input.text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return std::cin.bad() ? "standard input: cannot read" : "";
}

// "" or the collision of an output with an input, or of two outputs.
std::string collision(const BatchOptions& options) {
    const std::vector<OutputRequest> requests = plan_outputs(options).requests;
    if (std::string problem = output_collision(requests, options.data_file == "-" ? "" : options.data_file);
        !problem.empty())
        return problem;
    return options.groups_file.empty() ? "" : output_collision(requests, options.groups_file);
}

int run_checked(const BatchOptions& options) {
    InputText input, groups;
    if (std::string problem = read_input(options.data_file, input); !problem.empty()) {
        report(problem);
        return 1;
    }
    InputOptions input_options;
    input_options.species_rows = options.species_rows;
    if (!options.groups_file.empty()) {
        if (std::string problem = read_input(options.groups_file, groups); !problem.empty()) {
            report(problem);
            return 1;
        }
        input_options.groups = &groups;
    }
    CommunityData data;
    std::vector<std::string> warnings;
    if (std::string problem = parse_community_input(input, input_options, data, warnings); !problem.empty()) {
        report(problem);
        return 1;
    }
    for (const std::string& warning : warnings) report("warning: " + warning);
    if (std::string problem = usage_problem(options, data); !problem.empty()) {
        report(problem);
        return 2;
    }
    if (options.passes > 0 && options.method == NullMethod::rejection)
        if (std::string problem = sampler_limit_problem(data); !problem.empty()) {
            report(options.data_file + ": " + problem + "; the shuffle method has no such limit");
            return 1;
        }
    if (std::string problem = exact_memory_problem(options, data); !problem.empty()) {
        report(options.data_file + ": " + problem);
        return 1;
    }
    const int32_t seed = options.seed ? *options.seed : seed_from_clock();
    if (options.passes > 0) {
        std::cerr << "seed: " << seed << "\n";
        if (options.method == NullMethod::rejection && seed > -1)
            report("warning: with the rejection method every seed from -1 up gives the stream of seed -1; seed " +
                   std::to_string(seed) + " repeats it. Use seeds below -1 for distinct streams");
    }
    return run_loaded(options, data, seed);
}

}  // namespace

int run_batch(const BatchOptions& options) {
    // Mistakes on the command line are refused before the data is read, and
    // before anything exists to be harmed.
    for (const std::string& problem : {passes_problem(options), collision(options)})
        if (!problem.empty()) {
            report(problem);
            return 2;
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
