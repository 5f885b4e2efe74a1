// Whole tables under the null model: every table with the given row sums
// and column sums, each as likely as the number of ways of placing the
// individuals in it, prod r! prod c! / (N! prod x!) (Patefield 1981; the law
// of R's r2dtable and SciPy's random_table). A caller can then test any
// statistic, not only richness.
//
//   const nullrich::TableSampler sampler(row_sums, column_sums);  // checks them
//   std::vector<int32_t> tables(n * sampler.cells());
//   sampler.draw(0, n, {.seed = 42}, tables.data());
//
// Table t of a seed is always the same, whichever block it is drawn in and
// on however many threads: it has its own stream of the generator.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nullrich/machine.h"

namespace nullrich {

// The most individuals a table may hold, entries of one margin, tables in
// one call and threads.
constexpr int64_t MOST_TABLE_INDIVIDUALS = INT32_MAX;
constexpr int64_t MOST_MARGIN_ENTRIES = INT32_MAX;
constexpr int64_t MOST_TABLES = int64_t{1} << 40;
constexpr int32_t MOST_TABLE_THREADS = 1024;

// How a table's cells follow each other: by rows (C, numpy) or by
// columns (R, Fortran).
enum class TableLayout { row_major, column_major };

// How a table is drawn; either gives the same law. tree: each entry of
// the longer margin split among those of the shorter by hypergeometric
// draws down a binary tree, fastest on deep tables; shuffle: Boyett's
// shuffle of the individuals, fastest where they are few beside the cells
// (at most MOST_SHUFFLED_INDIVIDUALS). automatic: the faster for the
// margins, by a cost model.
enum class TableMethod { automatic, tree, shuffle };
constexpr int64_t MOST_SHUFFLED_INDIVIDUALS = int64_t{1} << 26;

struct TableOptions {
    int32_t seed = 0;
    // 0: every core; 1 .. MOST_TABLE_THREADS: at most that many.
    int32_t threads = 1;
    TableLayout layout = TableLayout::row_major;
    // Read between tables; a cancelled draw returns false.
    const std::atomic<bool>* cancel = nullptr;
};

// "" when tables with these margins exist and may be drawn, else why not:
// a negative entry, sums that differ, too many individuals or entries, an
// empty margin.
std::string check_margins(const std::vector<int64_t>& row_sums, const std::vector<int64_t>& column_sums);

// "" when the options may be used, else why not.
std::string check_table_options(const TableOptions& options);

// What `count` tables of rows x columns cells, of `bytes_per_cell` each,
// take, and whether they fit in what this process may still take (or in
// `budget`): `problem` is "" when they do, else the refusal with the sizes.
struct TablesPlan {
    double bytes = 0;
    MemoryBudget budget;
    std::string problem;
};
TablesPlan plan_tables(int64_t rows, int64_t columns, int64_t count, int32_t bytes_per_cell,
                       const std::optional<MemoryBudget>& budget = std::nullopt);

class TableSampler {
public:
    // Throws Error (invalid_argument) with check_margins' reason, or for
    // the shuffle asked for on more than MOST_SHUFFLED_INDIVIDUALS.
    TableSampler(const std::vector<int64_t>& row_sums, const std::vector<int64_t>& column_sums,
                 TableMethod method = TableMethod::automatic);

    // tree or shuffle: the method the tables are drawn by.
    TableMethod method() const { return method_; }

    int32_t rows() const { return static_cast<int32_t>(row_sums_.size()); }
    int32_t columns() const { return static_cast<int32_t>(column_sums_.size()); }
    int64_t cells() const { return static_cast<int64_t>(rows()) * columns(); }
    int64_t total() const { return total_; }

    // Tables first .. first + count - 1, each of cells() values in the
    // options' layout, one after another in `out`. Returns false, with some
    // tables not drawn, when cancelled. Throws Error (invalid_argument) for
    // options check_table_options refuses or a count beyond MOST_TABLES,
    // (no_threads) when a thread cannot start, (wrong_order) on a sampler
    // moved from.
    bool draw(int64_t first, int64_t count, const TableOptions& options, int32_t* out) const;
    bool draw(int64_t first, int64_t count, const TableOptions& options, int64_t* out) const;

private:
    template <typename Cell>
    bool draw_cells(int64_t first, int64_t count, const TableOptions& options, Cell* out) const;

    std::vector<int64_t> row_sums_, column_sums_;
    int64_t total_ = 0;
    // The individuals of each entry of the longer margin ("items") are
    // placed among the entries of the shorter one ("bins"), down a binary
    // tree over the bins whose nodes hold the places they have.
    // Leaves: a power of two, at least the bins; node 1 is the root, leaf l
    // is node leaves + l. Empty once moved from.
    bool bins_are_rows_ = true;
    std::vector<uint32_t> full_places_;
    // Where the margins make it faster, Boyett's shuffle instead: the bin of
    // each individual, in order, before any shuffle.
    TableMethod method_ = TableMethod::tree;
    std::vector<uint32_t> shuffled_bins_;
};

}  // namespace nullrich
