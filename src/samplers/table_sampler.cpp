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
#include "single_places.h"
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
    SinglePlaces single;
    // The free places of each bin when the current item placed singly
    // began: what it took is the difference.
    std::vector<uint32_t> free_before_item;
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
void write_item(Cell* cell, int64_t bins, Strides strides, uint32_t* placed) {
    for (int64_t b = 0; b < bins; ++b) {
        cell[b * strides.bin] = static_cast<Cell>(placed[b]);
        placed[b] = 0;
    }
}

// The cells of an item placed singly: the free places each bin lost.
template <typename Cell>
void write_single_item(Cell* cell, int64_t bins, Strides strides, const SinglePlaces& places,
                       std::vector<uint32_t>& free_before) {
    for (int64_t b = 0; b < bins; ++b) {
        const uint32_t free_now = free_in_bin(places, static_cast<uint32_t>(b));
        cell[b * strides.bin] = static_cast<Cell>(free_before[b] - free_now);
        free_before[b] = free_now;
    }
}

// The items split down the tree first, in their order, then those placed
// singly in theirs, among the places the others left: each item's
// individuals take uniformly random free places either way, so the law of
// the table is the same in any order.
template <typename Cell>
void tree_table(Pcg32& generator, const TableItems& items, const std::vector<uint32_t>& full_places, int64_t bins,
                Strides strides, TableArrays& arrays, Cell* table) {
    const auto leaves = static_cast<uint32_t>(full_places.size() / 2);
    arrays.free = full_places;
    for (const uint32_t j : items.split) {
        if ((*items.sums)[j] > 0) place_item(generator, static_cast<uint32_t>((*items.sums)[j]), leaves, arrays);
        write_item(table + static_cast<int64_t>(j) * strides.item, bins, strides, arrays.placed.data());
    }
    if (items.single.empty()) return;
    const auto n_bins = static_cast<uint32_t>(bins);
    lay_out_places(arrays.free.data() + leaves, n_bins, arrays.single);
    std::copy_n(arrays.free.begin() + leaves, n_bins, arrays.free_before_item.begin());
    for (const uint32_t j : items.single) {
        // Each bin's count comes from the free places it loses: a place needs no count of its own.
        place_singly(generator, static_cast<uint32_t>((*items.sums)[j]), n_bins, arrays.single, [](uint32_t) {});
        write_single_item(table + static_cast<int64_t>(j) * strides.item, bins, strides, arrays.single,
                          arrays.free_before_item);
    }
}

// Nanoseconds, about, that a tree table costs on these margins, and that
// the shuffle does, as bench/tables_bench.cpp measures them on the census
// and BCI-like shapes: the shuffle costs the same for every individual, the
// tree a walk down a few levels for the few individuals of a node and a
// hypergeometric variate (with its share of the tree's work) for each node
// split, or a few nanoseconds an individual for an item placed singly, and
// a layout of the bins' places now and then.
constexpr double SHUFFLE_NS_PER_INDIVIDUAL = 4.2, WALK_NS_PER_LEVEL = 3.9, SPLIT_NS = 85, CELL_NS = 0.5,
                 SINGLE_NS_PER_INDIVIDUAL = TABLE_SINGLE_NS_PER_INDIVIDUAL;

double split_item_ns(int64_t individuals, uint32_t bins) {
    const double levels = std::bit_width(std::bit_ceil(bins)) - 1;
    const auto n = static_cast<double>(individuals);
    const double splits = std::min(static_cast<double>(bins) - 1, 2 * n / TABLE_ONE_BY_ONE);
    return SPLIT_NS * splits + WALK_NS_PER_LEVEL * std::min(n, TABLE_ONE_BY_ONE * 2.0) * levels;
}

}  // namespace

bool placed_singly(int64_t individuals, uint32_t bins) {
    return SINGLE_NS_PER_INDIVIDUAL * static_cast<double>(individuals) < split_item_ns(individuals, bins);
}

TableItems table_items(const std::vector<int64_t>& sums, uint32_t bins) {
    TableItems items;
    items.sums = &sums;
    int64_t single_total = 0;
    double single_saves = 0;
    for (size_t j = 0; j < sums.size(); ++j) {
        const auto index = static_cast<uint32_t>(j);
        if (sums[j] > 0 && placed_singly(sums[j], bins)) {
            items.single.push_back(index);
            single_total += sums[j];
            single_saves += split_item_ns(sums[j], bins) - SINGLE_NS_PER_INDIVIDUAL * static_cast<double>(sums[j]);
        } else {
            items.split.push_back(index);
        }
        items.ns += std::min(split_item_ns(sums[j], bins), SINGLE_NS_PER_INDIVIDUAL * static_cast<double>(sums[j]));
    }
    if (!items.single.empty() && single_saves < single_layouts_ns(single_total, bins)) {
        items.ns += single_saves;
        items.split.insert(items.split.end(), items.single.begin(), items.single.end());
        std::sort(items.split.begin(), items.split.end());
        items.single.clear();
    } else if (!items.single.empty()) {
        items.ns += single_layouts_ns(single_total, bins);
        items.single_total = single_total;
    }
    return items;
}

namespace {

// The tree's places: leaves a power of two, at least the bins; node 1 the
// root, leaf l node leaves + l, each node holding the places under it.
std::vector<uint32_t> places_tree(const std::vector<int64_t>& bins) {
    const auto leaves = static_cast<size_t>(std::bit_ceil(static_cast<uint32_t>(bins.size())));
    std::vector<uint32_t> places(2 * leaves, 0);
    for (size_t b = 0; b < bins.size(); ++b) places[leaves + b] = static_cast<uint32_t>(bins[b]);
    for (size_t node = leaves - 1; node >= 1; --node) places[node] = places[2 * node] + places[2 * node + 1];
    return places;
}

// Each thread's arrays for tables drawn by the tree in this order.
TableArrays tree_arrays(const std::vector<uint32_t>& full_places, const TableItems& order, uint32_t bins) {
    TableArrays arrays;
    arrays.placed.assign(full_places.size() / 2, 0);
    if (order.single.empty()) return arrays;
    size_single_places(bins, order.single_total, arrays.single);
    arrays.free_before_item.assign(bins, 0);
    return arrays;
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

void draw_tree_table(Pcg32& generator, const std::vector<int64_t>& bins, const TableItems& order, int32_t* cells) {
    const std::vector<uint32_t> full_places = places_tree(bins);
    TableArrays arrays = tree_arrays(full_places, order, static_cast<uint32_t>(bins.size()));
    const Strides strides{static_cast<int64_t>(order.sums->size()), 1};
    tree_table(generator, order, full_places, static_cast<int64_t>(bins.size()), strides, arrays, cells);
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
    full_places_ = places_tree(bins);
    const std::vector<int64_t>& items = bins_are_rows_ ? column_sums_ : row_sums_;
    const double shuffle_ns = SHUFFLE_NS_PER_INDIVIDUAL * static_cast<double>(total_) + CELL_NS * cells();
    const bool shuffle = method == TableMethod::shuffle ||
                         (method == TableMethod::automatic && total_ <= MOST_SHUFFLED_INDIVIDUALS &&
                          shuffle_ns < CELL_NS * cells() + table_items(items, static_cast<uint32_t>(bins.size())).ns);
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
    const TableItems order =
        method_ == TableMethod::tree ? table_items(items, static_cast<uint32_t>(bins)) : TableItems{};
    std::vector<TableArrays> arrays(static_cast<size_t>(pool->workers()),
                                    tree_arrays(full_places_, order, static_cast<uint32_t>(bins)));
    const auto seed = static_cast<uint64_t>(static_cast<uint32_t>(options.seed));
    return draw_in_runs(
        count, *pool,
        [&](int32_t worker, int64_t t) {
            TableArrays& a = arrays[static_cast<size_t>(worker)];
            Pcg32 generator(seed, static_cast<uint64_t>(first + t));
            Cell* table = out + t * cells;
            if (method_ == TableMethod::tree)
                tree_table(generator, order, full_places_, bins, strides, a, table);
            else
                shuffled_table(generator, items, shuffled_bins_, strides, cells, a, table);
        },
        options.cancel);
}

}  // namespace nullrich
