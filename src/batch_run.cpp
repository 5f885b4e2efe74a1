#include "batch_run.h"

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
#include "output_file.h"
#include "ran2.h"
#include "randomization.h"
#include "results_file.h"
#include "shuffle_sampler.h"
#include "summary.h"

namespace {

constexpr int64_t PASSES_PER_BLOCK = 2048;
constexpr int64_t PASSES_PER_RUN = 32;

void report(const std::string& message) {
    std::cerr << "nullrich-batch: " << message << "\n";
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
        const double left = rate > 0 ? static_cast<double>(total - done) / rate : 0;
        const int width = 30;
        const int filled = total > 0 ? static_cast<int>(width * done / total) : width;
        std::fprintf(stderr, "\r[%s%s] %lld/%lld passes  %.0f passes/s  %.0f s left \033[K",
                     std::string(static_cast<size_t>(filled), '=').c_str(),
                     std::string(static_cast<size_t>(width - filled), ' ').c_str(), static_cast<long long>(done),
                     static_cast<long long>(total), rate, left);
        if (final) std::fputc('\n', stderr);
    }
};

// The rows of a block of passes, row-major.
struct Block {
    int64_t first_pass = 0;
    int64_t passes = 0;
    std::vector<int32_t> rows;
};

class RowSource {
public:
    virtual ~RowSource() = default;
    virtual void fill(Block& block) = 0;
};

// The interactive program's sampler and stream, pass after pass.
class RejectionRows : public RowSource {
public:
    RejectionRows(const CommunityData& data, int32_t seed) : data_(data), state_(seed) {
        prepare_pass_arrays(data, arrays_);
    }
    void fill(Block& block) override {
        const size_t columns = static_cast<size_t>(data_.n_samples) + data_.n_groups;
        for (int64_t p = 0; p < block.passes; ++p) {
            allocate_individuals(data_, arrays_, state_, table_);
            tally_richness(data_, arrays_);
            int32_t* row = block.rows.data() + p * columns;
            std::copy(arrays_.sample_richness.begin(), arrays_.sample_richness.end(), row);
            std::copy(arrays_.group_richness.begin(), arrays_.group_richness.end(), row + data_.n_samples);
        }
    }

private:
    const CommunityData& data_;
    PassArrays arrays_;
    Ran2Table table_;
    int32_t state_;
};

// Independent passes spread over threads; each pass's stream depends only
// on the seed and the pass number.
class ShuffleRows : public RowSource {
public:
    ShuffleRows(const CommunityData& data, int32_t seed, int32_t threads)
        : data_(data), seed_(seed), arrays_(static_cast<size_t>(threads)) {
        for (ShuffleArrays& arrays : arrays_) prepare_shuffle_arrays(data, arrays);
    }
    void fill(Block& block) override {
        const auto columns = static_cast<int64_t>(data_.n_samples) + data_.n_groups;
        const auto workers = static_cast<int64_t>(arrays_.size());
        // Threads take runs of passes as they come free, so that a slower
        // core does not hold the others up; a run's rows are contiguous.
        std::atomic<int64_t> next_run{0};
        auto work = [&](int64_t worker) {
            for (int64_t first = next_run.fetch_add(PASSES_PER_RUN); first < block.passes;
                 first = next_run.fetch_add(PASSES_PER_RUN))
                for (int64_t p = first; p < std::min(first + PASSES_PER_RUN, block.passes); ++p)
                    shuffle_pass(data_, seed_, static_cast<uint64_t>(block.first_pass + p), arrays_[worker],
                                 block.rows.data() + p * columns);
        };
        std::vector<std::thread> threads;
        for (int64_t worker = 1; worker < workers; ++worker) threads.emplace_back(work, worker);
        work(0);
        for (std::thread& thread : threads) thread.join();
    }

private:
    const CommunityData& data_;
    int32_t seed_;
    std::vector<ShuffleArrays> arrays_;
};

void append_rows(std::string& text, const Block& block, size_t columns) {
    for (int64_t p = 0; p < block.passes; ++p) {
        append_results_fields(text, block.rows.data() + p * columns, columns);
        text += '\n';
    }
}

int32_t thread_count(const BatchOptions& options) {
    if (options.threads > 0) return options.threads;
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

int fail(OutputFile& results, OutputFile& summary, const std::string& message) {
    abandon_output(results);
    abandon_output(summary);
    report(message);
    return 1;
}

int run_loaded(const BatchOptions& options, const CommunityData& data, int32_t seed) {
    std::unique_ptr<RowSource> source;
    if (options.method == BatchMethod::rejection)
        source = std::make_unique<RejectionRows>(data, seed);
    else
        source = std::make_unique<ShuffleRows>(data, seed, thread_count(options));

    OutputFile results, summary;
    if (std::string problem = open_output(options.output, results); !problem.empty())
        return fail(results, summary, problem);
    if (!options.summary_file.empty())
        if (std::string problem = open_output(options.summary_file, summary); !problem.empty())
            return fail(results, summary, problem);

    const size_t columns = static_cast<size_t>(data.n_samples) + data.n_groups;
    std::vector<RichnessHistogram> histograms(columns);
    Progress progress{isatty(STDERR_FILENO) && !options.quiet, options.passes};
    std::string text = results_header_line(data.n_samples, data.n_groups);
    Block block;
    for (int64_t first = 0; first < options.passes; first += PASSES_PER_BLOCK) {
        block.first_pass = first;
        block.passes = std::min(PASSES_PER_BLOCK, options.passes - first);
        block.rows.resize(static_cast<size_t>(block.passes) * columns);  // every row is written in full
        source->fill(block);
        append_rows(text, block, columns);
        if (!options.summary_file.empty())
            for (size_t i = 0; i < block.rows.size(); ++i) add_value(histograms[i % columns], block.rows[i]);
        if (std::string problem = write_output(results, text); !problem.empty()) return fail(results, summary, problem);
        text.clear();
        progress.update(first + block.passes, first + block.passes == options.passes);
    }
    if (!options.summary_file.empty())
        if (std::string problem = write_output(summary, summary_csv(data, histograms)); !problem.empty())
            return fail(results, summary, problem);
    // Both files are complete on disk before either takes its final name.
    for (OutputFile* output : {&results, &summary}) {
        if (output->file == nullptr) continue;
        if (std::string problem = finish_output(*output); !problem.empty()) return fail(results, summary, problem);
    }
    for (OutputFile* output : {&results, &summary})
        if (std::string problem = publish_output(*output); !problem.empty()) return fail(results, summary, problem);
    return 0;
}

}  // namespace

int run_batch(const BatchOptions& options) {
    try {
        CommunityData data;
        if (std::string problem = read_batch_data(options.data_file, data); !problem.empty()) {
            report(problem);
            return 1;
        }
        if (options.method == BatchMethod::rejection)
            if (std::string problem = sampler_limit_problem(data); !problem.empty()) {
                report(options.data_file + ": " + problem + "; the shuffle method has no such limit");
                return 1;
            }
        const int32_t seed = options.seed ? *options.seed : seed_from_clock();
        std::cerr << "seed: " << seed << "\n";
        return run_loaded(options, data, seed);
    } catch (const std::bad_alloc&) {
        report("not enough memory for this data set");
        return 1;
    } catch (const std::system_error& error) {
        report(std::string("cannot start the worker threads: ") + error.what());
        return 1;
    }
}
