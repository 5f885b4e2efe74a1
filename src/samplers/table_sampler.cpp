// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "table_sampler.h"
// clang-format on

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "hypergeometric.h"
#include "nullrich/error.h"
#include "nullrich/tables.h"
#include "pass_runs.h"
#include "worker_pool.h"

namespace nullrich {

namespace {

// The reduced problem (draws <= successes <= population / 2), one drawn
// item at a time.
int64_t itemwise(Pcg32& generator, int64_t draws, int64_t successes, int64_t population) {
    int64_t found = 0;
    for (int64_t i = 0; i < draws; ++i)
        found +=
            bounded_below(generator, static_cast<uint32_t>(population - i)) < static_cast<uint32_t>(successes - found);
    return found;
}

// Whether u^2 <= f(k) / f(mode) for the reduced problem, f(k) proportional
// to 1 / (k! (K - k)! (n - k)! (rest + k)!). The ratio is the product of
// |k - mode| ratios f(j + 1) / f(j) (or their inverses below the mode),
// each at most 1 since the law is unimodal: it is multiplied in chunks of
// PAIRS_A_CHUNK, each a quotient of two products of pairs of factors below
// 2^31 (below 2^(62 x 8), no overflow), and the test fails as soon as the
// running ratio is below u^2.
constexpr int64_t PAIRS_A_CHUNK = 8;
bool accepted_near_mode(double u2, int64_t k, int64_t mode, int64_t draws, int64_t successes, int64_t rest) {
    const int64_t distance = std::llabs(k - mode);
    double ratio = 1;
    for (int64_t done = 0; done < distance;) {
        const int64_t end = std::min(distance, done + PAIRS_A_CHUNK);
        double numerator = 1, denominator = 1;
        for (int64_t i = done; i < end; ++i) {
            if (k > mode) {
                numerator *= static_cast<double>(successes - mode - i) * static_cast<double>(draws - mode - i);
                denominator *= static_cast<double>(mode + i + 1) * static_cast<double>(rest + mode + i + 1);
            } else {
                numerator *= static_cast<double>(k + i + 1) * static_cast<double>(rest + k + i + 1);
                denominator *=
                    static_cast<double>(successes - mode + i + 1) * static_cast<double>(draws - mode + i + 1);
            }
        }
        ratio *= numerator / denominator;
        if (ratio < u2) return false;
        done = end;
    }
    return true;
}

int64_t split_by_ratio(Pcg32& generator, int64_t draws, int64_t successes, int64_t population) {
    const HypergeometricHat hat = hypergeometric_hat(draws, successes, population);
    const int64_t rest = population - successes - draws;
    const HypergeometricSqueeze squeeze = hypergeometric_squeeze(hat.mode, draws, successes, population);
    return ratio_of_uniforms(generator, draws, hat, [&](double u, int64_t k) {
        const int quick = hypergeometric_squeeze_decides(squeeze, 2 * std::log(u), k);
        if (quick >= 0) return quick == 1;
        if (std::llabs(k - hat.mode) <= TABLE_PRODUCT_SPAN)
            return accepted_near_mode(u * u, k, hat.mode, draws, successes, rest);
        return 2 * std::log(u) <= hypergeometric_log_ratio(k, hat.mode, draws, successes, population);
    });
}

// The working arrays of one thread.
struct TableArrays {
    std::vector<uint32_t> free;    // free places under each node
    std::vector<uint32_t> placed;  // individuals of the current item in each leaf
    std::vector<uint32_t> bins;    // the shuffle's bin of each individual
};

// Where the cell of bin b and item j goes in a table: b * bin + j * item.
struct Strides {
    int64_t bin = 1, item = 1;
};

// Boyett's shuffle: the bins of the individuals, in the fixed order of
// `bins`, shuffled (Fisher-Yates, from the last place down) and cut into
// consecutive runs, one for each item. Each place is final as soon as it is
// drawn, so its cell is counted then.
template <typename Cell>
void shuffled_table(Pcg32& generator, const std::vector<int64_t>& items, const std::vector<uint32_t>& bins,
                    Strides strides, int64_t cells, TableArrays& arrays, Cell* table) {
    std::fill(table, table + cells, Cell{0});
    arrays.bins = bins;
    uint32_t* bin_of = arrays.bins.data();
    auto place = static_cast<uint32_t>(bins.size());
    for (size_t j = items.size(); j-- > 0;) {
        Cell* item = table + static_cast<int64_t>(j) * strides.item;
        for (int64_t i = 0; i < items[j]; ++i) {
            --place;
            const uint32_t taken = bounded_below(generator, place + 1);
            const uint32_t bin = bin_of[taken];
            bin_of[taken] = bin_of[place];
            item[static_cast<int64_t>(bin) * strides.bin] += 1;
        }
    }
}

struct Arrival {
    uint32_t node;
    uint32_t count;
};
// Deeper than any tree over at most 2^31 bins, with one pending sibling per level.
constexpr int MOST_PENDING = 64;

// `count` individuals at `node`, each taking a free place below it
// uniformly at random: one number picks the place, whose leaf is then found
// by walking down the free places.
void place_one_by_one(Pcg32& generator, uint32_t node, uint32_t count, uint32_t leaves, TableArrays& arrays) {
    uint32_t* free = arrays.free.data();
    free[node] -= count;
    if (node >= leaves) {
        arrays.placed[node - leaves] += count;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = node;
        // free[node] already lacks these individuals; the place is drawn
        // among those it had before this one.
        uint32_t place = bounded_below(generator, free[node] + count - i);
        while (at < leaves) {
            const uint32_t left = free[2 * at];
            const uint32_t right = place >= left;
            place -= right * left;
            at = 2 * at + right;
            --free[at];
        }
        ++arrays.placed[at - leaves];
    }
}

void place_item(Pcg32& generator, uint32_t individuals, uint32_t leaves, TableArrays& arrays) {
    Arrival pending[MOST_PENDING];
    int depth = 0;
    pending[depth++] = {1, individuals};
    uint32_t* free = arrays.free.data();
    while (depth > 0) {
        const Arrival at = pending[--depth];
        if (at.count <= TABLE_ONE_BY_ONE || at.node >= leaves) {
            place_one_by_one(generator, at.node, at.count, leaves, arrays);
            continue;
        }
        free[at.node] -= at.count;
        const uint32_t left = free[2 * at.node], right = free[2 * at.node + 1];
        const auto to_left = static_cast<uint32_t>(split_hypergeometric(generator, at.count, left, left + right));
        if (to_left < at.count) pending[depth++] = {2 * at.node + 1, at.count - to_left};
        if (to_left > 0) pending[depth++] = {2 * at.node, to_left};
    }
}

template <typename Cell>
void tree_table(Pcg32& generator, const std::vector<int64_t>& items, const std::vector<uint32_t>& full_places,
                int64_t bins, Strides strides, TableArrays& arrays, Cell* table) {
    const auto leaves = static_cast<uint32_t>(full_places.size() / 2);
    arrays.free = full_places;
    for (size_t j = 0; j < items.size(); ++j) {
        if (items[j] > 0) place_item(generator, static_cast<uint32_t>(items[j]), leaves, arrays);
        Cell* cell = table + static_cast<int64_t>(j) * strides.item;
        for (int64_t b = 0; b < bins; ++b) {
            cell[b * strides.bin] = static_cast<Cell>(arrays.placed[static_cast<size_t>(b)]);
            arrays.placed[static_cast<size_t>(b)] = 0;
        }
    }
}

// Nanoseconds, about, that a tree table costs on these margins, and that
// the shuffle does, as bench/tables_bench.cpp measures them: the shuffle
// costs the same for every individual, the tree a walk down a few levels
// for the few individuals of a node and a hypergeometric variate for each
// node split.
constexpr double SHUFFLE_NS_PER_INDIVIDUAL = 3.5, WALK_NS_PER_LEVEL = 2.5, SPLIT_NS = 55, CELL_NS = 0.5;

double tree_table_ns(const std::vector<int64_t>& items, uint32_t leaves, int64_t cells) {
    const double levels = std::bit_width(leaves) - 1;
    double ns = CELL_NS * static_cast<double>(cells);
    for (const int64_t a : items) {
        const double individuals = static_cast<double>(a);
        const double splits = std::min(2.0 * leaves, 2 * individuals / TABLE_ONE_BY_ONE);
        ns += SPLIT_NS * splits + WALK_NS_PER_LEVEL * std::min(individuals, TABLE_ONE_BY_ONE * 2.0) * levels;
    }
    return ns;
}

std::string number_text(int64_t value) {
    return std::to_string(value);
}

std::string check_margin(const std::vector<int64_t>& sums, const char* name, const char* plural, const char* entry) {
    if (sums.empty()) return std::string("no ") + plural + ": a table needs at least one " + entry;
    if (static_cast<int64_t>(sums.size()) > MOST_MARGIN_ENTRIES)
        return number_text(static_cast<int64_t>(sums.size())) + " " + plural + ", more than " +
               number_text(MOST_MARGIN_ENTRIES);
    for (size_t i = 0; i < sums.size(); ++i) {
        const std::string which = std::string(name) + " " + number_text(static_cast<int64_t>(i) + 1);
        if (sums[i] < 0) return which + " is " + number_text(sums[i]) + ": sums must be 0 or more";
        if (sums[i] > MOST_TABLE_INDIVIDUALS)
            return which + " is " + number_text(sums[i]) + ", more than the " + number_text(MOST_TABLE_INDIVIDUALS) +
                   " individuals a table may hold";
    }
    return "";
}

int64_t sum_of(const std::vector<int64_t>& sums) {
    int64_t total = 0;
    for (const int64_t s : sums) total += s;  // each at most 2^31 - 1, at most 2^31 - 1 of them
    return total;
}

}  // namespace

int64_t split_hypergeometric(Pcg32& generator, int64_t draws, int64_t successes, int64_t population) {
    return hypergeometric_by_symmetry(draws, successes, population, [&](int64_t small, int64_t large, int64_t all) {
        return small <= HYPERGEOMETRIC_ITEMWISE_DRAWS ? itemwise(generator, small, large, all)
                                                      : split_by_ratio(generator, small, large, all);
    });
}

std::string check_margins(const std::vector<int64_t>& row_sums, const std::vector<int64_t>& column_sums) {
    std::string problem = check_margin(row_sums, "row sum", "row sums", "row");
    if (problem.empty()) problem = check_margin(column_sums, "column sum", "column sums", "column");
    if (!problem.empty()) return problem;
    const int64_t rows_total = sum_of(row_sums), columns_total = sum_of(column_sums);
    if (rows_total != columns_total)
        return "the row sums add up to " + number_text(rows_total) + " and the column sums to " +
               number_text(columns_total) + ": a table has one total";
    if (rows_total > MOST_TABLE_INDIVIDUALS)
        return "the sums add up to " + number_text(rows_total) + " individuals, more than the " +
               number_text(MOST_TABLE_INDIVIDUALS) + " a table may hold";
    return "";
}

std::string check_table_options(const TableOptions& options) {
    if (options.threads < 0 || options.threads > MOST_TABLE_THREADS)
        return "threads is " + number_text(options.threads) + ": give 0 (every core) or 1 to " +
               number_text(MOST_TABLE_THREADS);
    return "";
}

TablesPlan plan_tables(int64_t rows, int64_t columns, int64_t count, int32_t bytes_per_cell,
                       const std::optional<MemoryBudget>& budget) {
    TablesPlan plan;
    plan.budget = budget ? *budget : memory_budget();
    if (count < 0 || count > MOST_TABLES) {
        plan.problem = "the number of tables is " + number_text(count) + ": give 0 to " + number_text(MOST_TABLES);
        return plan;
    }
    plan.bytes = static_cast<double>(rows) * static_cast<double>(columns) * static_cast<double>(count) *
                 static_cast<double>(bytes_per_cell);
    if (plan.bytes > static_cast<double>(plan.budget.bytes)) {
        const auto megabytes = [](double bytes) { return number_text(static_cast<int64_t>(std::ceil(bytes / 1e6))); };
        plan.problem = number_text(count) + " tables of " + number_text(rows) + " x " + number_text(columns) +
                       " cells take about " + megabytes(plan.bytes) + " MB, more than the " +
                       megabytes(static_cast<double>(plan.budget.bytes)) + " MB that " + plan.budget.limit +
                       " leaves; draw fewer at a time";
    }
    return plan;
}

TableSampler::TableSampler(const std::vector<int64_t>& row_sums, const std::vector<int64_t>& column_sums,
                           TableMethod method) {
    const std::string problem = check_margins(row_sums, column_sums);
    if (!problem.empty()) throw Error(ErrorCode::invalid_argument, problem);
    if (method == TableMethod::shuffle && sum_of(row_sums) > MOST_SHUFFLED_INDIVIDUALS)
        throw Error(ErrorCode::invalid_argument, "the shuffle draws tables of at most " +
                                                     number_text(MOST_SHUFFLED_INDIVIDUALS) + " individuals, not " +
                                                     number_text(sum_of(row_sums)) + "; the tree draws any");
    row_sums_ = row_sums;
    column_sums_ = column_sums;
    total_ = sum_of(row_sums);
    // Fewer bins make a shorter walk for each individual and fewer splits
    // for each item.
    bins_are_rows_ = row_sums.size() <= column_sums.size();
    const std::vector<int64_t>& bins = bins_are_rows_ ? row_sums_ : column_sums_;
    const auto leaves = static_cast<size_t>(std::bit_ceil(static_cast<uint32_t>(bins.size())));
    full_places_.assign(2 * leaves, 0);
    for (size_t b = 0; b < bins.size(); ++b) full_places_[leaves + b] = static_cast<uint32_t>(bins[b]);
    for (size_t node = leaves - 1; node >= 1; --node)
        full_places_[node] = full_places_[2 * node] + full_places_[2 * node + 1];
    const std::vector<int64_t>& items = bins_are_rows_ ? column_sums_ : row_sums_;
    const double shuffle_ns = SHUFFLE_NS_PER_INDIVIDUAL * static_cast<double>(total_) + CELL_NS * cells();
    const bool shuffle =
        method == TableMethod::shuffle || (method == TableMethod::automatic && total_ <= MOST_SHUFFLED_INDIVIDUALS &&
                                           shuffle_ns < tree_table_ns(items, static_cast<uint32_t>(leaves), cells()));
    if (shuffle) {
        method_ = TableMethod::shuffle;
        shuffled_bins_.reserve(static_cast<size_t>(total_));
        for (size_t b = 0; b < bins.size(); ++b) shuffled_bins_.insert(shuffled_bins_.end(), bins[b], b);
    }
}

bool TableSampler::draw(int64_t first, int64_t count, const TableOptions& options, int32_t* out) const {
    return draw_cells(first, count, options, out);
}

bool TableSampler::draw(int64_t first, int64_t count, const TableOptions& options, int64_t* out) const {
    return draw_cells(first, count, options, out);
}

template <typename Cell>
bool TableSampler::draw_cells(int64_t first, int64_t count, const TableOptions& options, Cell* out) const {
    if (full_places_.empty()) throw Error(ErrorCode::wrong_order, "this table sampler was moved from");
    const std::string problem = check_table_options(options);
    if (!problem.empty()) throw Error(ErrorCode::invalid_argument, problem);
    if (count < 0 || count > MOST_TABLES || first < 0 || first > MOST_TABLES)
        throw Error(ErrorCode::invalid_argument, "tables " + number_text(first) + " and on, " + number_text(count) +
                                                     " of them: give 0 to " + number_text(MOST_TABLES) + " of each");
    if (count == 0) return true;
    const std::vector<int64_t>& items = bins_are_rows_ ? column_sums_ : row_sums_;
    const int64_t bins = bins_are_rows_ ? rows() : columns();
    // Where cell (bin b, item j) of a table goes: b * bin_stride + j * item_stride.
    const bool bins_vary_slowest = bins_are_rows_ == (options.layout == TableLayout::row_major);
    const Strides strides{bins_vary_slowest ? static_cast<int64_t>(items.size()) : 1, bins_vary_slowest ? 1 : bins};
    const int64_t cells = this->cells();

    std::unique_ptr<WorkerPool> pool;
    try {
        pool = std::make_unique<WorkerPool>(useful_threads(count, options.threads));
    } catch (const std::system_error& error) {
        throw Error(ErrorCode::no_threads, std::string("cannot start the worker threads: ") + error.what());
    }
    std::vector<TableArrays> arrays(static_cast<size_t>(pool->workers()));
    for (TableArrays& a : arrays) a.placed.assign(full_places_.size() / 2, 0);
    const auto seed = static_cast<uint64_t>(static_cast<uint32_t>(options.seed));
    return draw_in_runs(
        count, *pool,
        [&](int32_t worker, int64_t t) {
            TableArrays& a = arrays[static_cast<size_t>(worker)];
            Pcg32 generator(seed, static_cast<uint64_t>(first + t));
            Cell* table = out + t * cells;
            if (method_ == TableMethod::tree)
                tree_table(generator, items, full_places_, bins, strides, a, table);
            else
                shuffled_table(generator, items, shuffled_bins_, strides, cells, a, table);
        },
        options.cancel);
}

}  // namespace nullrich
