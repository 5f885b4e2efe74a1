#include "batch_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "batch_reader.h"
#include "interrupt_cleanup.h"
#include "output_file.h"
#include "ran2.h"
#include "randomization.h"
#include "results_file.h"
#include "null_passes.h"
#include "summary.h"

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

// The rows of a block of passes, row-major.
struct Block {
    int64_t first_pass = 0;
    int64_t passes = 0;
    std::vector<int32_t> rows;
};

void append_rows(std::string& text, const Block& block, size_t columns) {
    for (int64_t p = 0; p < block.passes; ++p) {
        append_results_fields(text, block.rows.data() + p * columns, columns);
        text += '\n';
    }
}

int32_t thread_count(const BatchOptions& options) {
    return options.threads > 0 ? options.threads : available_cores();
}

int fail(OutputSet& outputs, const std::string& message) {
    abandon_outputs(outputs);
    report(message);
    return 1;
}

// The results first, then the summary if asked for.
std::vector<OutputRequest> output_requests(const BatchOptions& options) {
    std::vector<OutputRequest> requests = {{"--output", options.output}};
    if (!options.summary_file.empty()) requests.push_back({"--summary", options.summary_file});
    return requests;
}

// A bar drawn between the rows on one terminal would garble both.
bool on_the_terminal_of_standard_error(std::FILE* file) {
    struct stat output {}, error {};
    return isatty(fileno(file)) && fstat(fileno(file), &output) == 0 && fstat(STDERR_FILENO, &error) == 0 &&
           output.st_rdev == error.st_rdev;
}

int run_loaded(const BatchOptions& options, const CommunityData& data, int32_t seed) {
    NullSampler sampler;
    prepare_null_sampler(sampler, data, options.method, seed, thread_count(options));

    OutputSet outputs;
    outputs.watch = {add_interrupt_cleanup, remove_interrupt_cleanup};
    if (std::string problem = open_outputs(output_requests(options), outputs); !problem.empty())
        return fail(outputs, problem);
    OutputFile& results = outputs.files[0];

    const auto columns = static_cast<size_t>(data.n_columns());
    std::vector<RichnessHistogram> histograms(columns);
    Progress progress{isatty(STDERR_FILENO) && !options.quiet && !on_the_terminal_of_standard_error(results.file),
                      options.passes};
    std::string text = results_header_line(data);
    Block block;
    for (int64_t first = 0; first < options.passes; first += PASSES_PER_BLOCK) {
        block.first_pass = first;
        block.passes = std::min(PASSES_PER_BLOCK, options.passes - first);
        block.rows.resize(static_cast<size_t>(block.passes) * columns);  // every row is written in full
        draw_null_passes(sampler, block.passes, block.rows.data(), nullptr);
        append_rows(text, block, columns);
        if (!options.summary_file.empty())
            for (size_t i = 0; i < block.rows.size(); ++i) add_value(histograms[i % columns], block.rows[i]);
        if (std::string problem = write_output(results, text); !problem.empty()) return fail(outputs, problem);
        text.clear();
        progress.update(first + block.passes, first + block.passes == options.passes);
    }
    if (!options.summary_file.empty())
        if (std::string problem = write_output(outputs.files[1], summary_csv(data, histograms)); !problem.empty())
            return fail(outputs, problem);
    if (std::string problem = publish_outputs(outputs); !problem.empty()) return fail(outputs, problem);
    return 0;
}

}  // namespace

int run_batch(const BatchOptions& options) {
    // A collision is a mistake on the command line: refused before the data
    // is read, and before anything exists to be harmed.
    if (std::string problem = output_collision(output_requests(options), options.data_file); !problem.empty()) {
        report(problem);
        return 2;
    }
    try {
        CommunityData data;
        std::vector<std::string> warnings;
        if (std::string problem = read_batch_data(options.data_file, data, &warnings); !problem.empty()) {
            report(problem);
            return 1;
        }
        for (const std::string& warning : warnings) report("warning: " + warning);
        if (options.method == BatchMethod::rejection)
            if (std::string problem = sampler_limit_problem(data); !problem.empty()) {
                report(options.data_file + ": " + problem + "; the shuffle method has no such limit");
                return 1;
            }
        const int32_t seed = options.seed ? *options.seed : seed_from_clock();
        std::cerr << "seed: " << seed << "\n";
        if (options.method == BatchMethod::rejection && seed > -1)
            report("warning: with the rejection method every seed from -1 up gives the stream of seed -1; "
                   "seed " + std::to_string(seed) + " repeats it. Use seeds below -1 for distinct streams");
        return run_loaded(options, data, seed);
    } catch (const std::bad_alloc&) {
        report("not enough memory for this data set");
        return 1;
    } catch (const std::system_error& error) {
        report(std::string("cannot start the worker threads: ") + error.what());
        return 1;
    }
}
