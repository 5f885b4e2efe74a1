// Whole tables with fixed margins: their law against enumeration of every
// table, the hypergeometric splits against their probabilities, margins,
// layouts, streams and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "chi_square.h"
#include "nullrich/error.h"
#include "nullrich/tables.h"
#include "table_sampler.h"

using namespace nullrich;

namespace {

using Table = std::vector<int32_t>;
using Margin = std::vector<int64_t>;

// Every table with these margins, by the cells in row-major order.
void enumerate(const Margin& rows, Margin columns, size_t cell, Margin row_left, Table& table,
               std::vector<Table>& all) {
    const size_t n_columns = columns.size();
    // Reached when each cell has a value. The two tests in the loop below force the last column
    // and last row, so a table that gets here meets both margins and no final check is needed.
    if (cell == table.size()) {
        all.push_back(table);
        return;
    }
    // Cells are numbered row by row: with 3 columns, cell 5 is row 1, column 2.
    const size_t i = cell / n_columns, j = cell % n_columns;
    const bool last_column = j + 1 == n_columns, last_row = i + 1 == rows.size();
    const int64_t most = std::min(row_left[i], columns[j]);
    for (int64_t x = 0; x <= most; ++x) {
        // The last column must take all that the row has left. If the column has less room than
        // that, no x passes, the loop ends and the branch is dropped without a table. The last row
        // works the same way on what the columns have left.
        if (last_column && x != row_left[i]) continue;
        if (last_row && x != columns[j]) continue;
        table[cell] = static_cast<int32_t>(x);
        // row_left and columns are this call's own copies, and the recursive call copies them
        // again. The subtraction is undone after it because the next x is tested against the
        // amounts left before this cell.
        row_left[i] -= x;
        columns[j] -= x;
        enumerate(rows, columns, cell + 1, row_left, table, all);
        row_left[i] += x;
        columns[j] += x;
    }
}

// prod r! prod c! / (N! prod x!)
double table_probability(const Margin& rows, const Margin& columns, const Table& table) {
    // Summed as logarithms because the factorials overflow a double: the deepest cases hold 200
    // individuals, and 200! is about 1e375. lgamma(x + 1) is log x!, which is 0 for an empty cell.
    // Margins {1, 1} and {1, 1} give 1 / 2! = 0.5 for both of their tables.
    double log_p = 0;
    int64_t total = 0;
    // N is taken from the rows alone, so the formula holds only when the columns add up to the
    // same total.
    for (const int64_t r : rows) log_p += std::lgamma(static_cast<double>(r) + 1), total += r;
    for (const int64_t c : columns) log_p += std::lgamma(static_cast<double>(c) + 1);
    log_p -= std::lgamma(static_cast<double>(total) + 1);
    for (const int32_t x : table) log_p -= std::lgamma(static_cast<double>(x) + 1);
    return std::exp(log_p);
}

// The rows and columns of a case must share one total, or enumeration finds no table.
struct LawCase {
    const char* name;
    Margin rows, columns;
    TableMethod method;
};

// Tiny tables for every table's probability; larger counts for the tree's
// hypergeometric splits (more than TABLE_ONE_BY_ONE at a node).
TEST(Tables, LawOfTheTablesIsThatOfEnumeration) {
    // The margins are kept small enough to list every table: {20, 25} by {18, 27} has 19, since
    // the first cell can be 0 to 18 and fixes the other three.
    const std::vector<LawCase> cases = {
        {"3x3 tiny, shuffle", {3, 2, 2}, {2, 3, 2}, TableMethod::shuffle},
        {"3x3 tiny, tree", {3, 2, 2}, {2, 3, 2}, TableMethod::tree},
        {"2x4 with empty column, tree", {4, 3}, {2, 0, 3, 2}, TableMethod::tree},
        {"2x2 split by ratio of uniforms", {20, 25}, {18, 27}, TableMethod::tree},
        {"2x3 large splits", {30, 34}, {21, 22, 21}, TableMethod::tree},
        {"3x3 splits and walks, tree", {12, 9, 9}, {10, 10, 10}, TableMethod::tree},
        {"3x3 splits and walks, shuffle", {12, 9, 9}, {10, 10, 10}, TableMethod::shuffle},
        {"3x5 five bins of a tree of eight", {6, 5, 4}, {3, 3, 3, 3, 3}, TableMethod::tree},
    };
    constexpr int64_t DRAWS = 200000;
    for (const LawCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Table> all;
        Table scratch(c.rows.size() * c.columns.size());
        // The rows are passed twice: once for their number and once as the individuals still to
        // place. The size of scratch is what ends the recursion.
        enumerate(c.rows, c.columns, 0, c.rows, scratch, all);
        std::map<Table, size_t> index;
        std::vector<double> probability;
        for (const Table& t : all) {
            // The size before the push is the position the probability is about to take, so index,
            // probability and observed all number the tables alike.
            index[t] = probability.size();
            probability.push_back(table_probability(c.rows, c.columns, t));
        }
        // Checks the enumeration and the formula together before any draw is judged: a missing or
        // repeated table would move the sum away from 1.
        ASSERT_NEAR(std::accumulate(probability.begin(), probability.end(), 0.0), 1.0, 1e-9);
        const TableSampler sampler(c.rows, c.columns, c.method);
        // Makes sure the case tests the method it names and not another that the sampler chose.
        ASSERT_EQ(sampler.method(), c.method);
        // One buffer holds all the draws, cells() values to a table, in the default row-major
        // layout that the keys of index also use.
        std::vector<int32_t> tables(static_cast<size_t>(DRAWS * sampler.cells()));
        ASSERT_TRUE(sampler.draw(0, DRAWS, {.seed = 7, .threads = 2}, tables.data()));
        std::vector<double> observed(probability.size(), 0);
        for (int64_t t = 0; t < DRAWS; ++t) {
            const Table table(tables.begin() + t * sampler.cells(), tables.begin() + (t + 1) * sampler.cells());
            const auto found = index.find(table);
            // Has to be an ASSERT, since the next line follows the iterator. A table outside the
            // enumeration has a wrong margin or a negative cell.
            ASSERT_NE(found, index.end()) << "a table with other margins";
            ++observed[found->second];
        }
        const ChiSquareFit fit = chi_square_fit(observed, probability, DRAWS);
        // The seed is fixed, so a given build gives the same p-value on each run. The low
        // threshold leaves room for ordinary chance across the cases.
        EXPECT_GT(fit.p_value(), 1e-4) << "chi-square " << fit.statistic << " on " << fit.degrees_of_freedom << " df";
    }
}

// Tables drawn by the tree with items placed singly, in orders the cost
// model keeps for larger tables: every item singly, splits then singly, a
// bin that the splits fill, and two bins deep enough that a guide entry
// spans the end of one (more places than the 128 entries) and the layout is
// made again many times.
TEST(Tables, ItemsPlacedSinglyKeepTheLawOfEnumeration) {
    // The bins take the place of rows and the items that of columns; single holds the indices of
    // the items to be placed one individual at a time.
    struct OrderCase {
        const char* name;
        Margin bins, items;
        std::vector<uint32_t> single;
    };
    const std::vector<OrderCase> cases = {
        {"3x3 every item singly", {3, 2, 2}, {2, 3, 2}, {0, 1, 2}},
        {"3x4 two split, two singly", {5, 4, 3}, {4, 3, 3, 2}, {2, 3}},
        {"4x3 singly last of three, an empty bin", {2, 0, 3, 2}, {3, 2, 2}, {1, 2}},
        {"5x2 singly first and the split after", {2, 3, 1, 2, 2}, {4, 6}, {0}},
        {"2x2 deep, every item singly", {101, 99}, {50, 150}, {0, 1}},
        {"2x3 deeper, split and singly", {101, 99}, {30, 100, 70}, {0, 2}},
    };
    constexpr int64_t DRAWS = 200000;
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Table> all;
        Table scratch(c.bins.size() * c.items.size());
        // With the bins as rows, the keys run bin by bin, which is the order the drawn tables are
        // looked up in.
        enumerate(c.bins, c.items, 0, c.bins, scratch, all);
        std::map<Table, size_t> index;
        std::vector<double> probability;
        for (const Table& t : all) {
            index[t] = probability.size();
            probability.push_back(table_probability(c.bins, c.items, t));
        }
        TableItems order;
        // order keeps a pointer to the case's item sums, not a copy, so the case must outlive it.
        order.sums = &c.items;
        order.single = c.single;
        // The order is built by hand so that small tables reach the single placing. Each item goes
        // in exactly one of the two lists: with four items and single {2, 3}, split becomes {0,
        // 1}.
        for (uint32_t j = 0; j < c.items.size(); ++j)
            if (std::find(c.single.begin(), c.single.end(), j) == c.single.end()) order.split.push_back(j);
        // single_total counts individuals, not items, and must agree with single: items {4, 3, 3,
        // 2} with single {2, 3} give 3 + 2 = 5.
        for (const uint32_t j : c.single) order.single_total += c.items[j];
        std::vector<double> observed(probability.size(), 0);
        Table table(scratch.size());
        for (int64_t t = 0; t < DRAWS; ++t) {
            // A new generator for each table, told apart by t, so that a table does not depend on
            // how many random numbers the earlier ones used.
            Pcg32 generator(9, static_cast<uint64_t>(t));
            // The same table is passed each time without being cleared. A draw that merely added
            // to the old cells would fail the lookup below from the second table on.
            draw_tree_table(generator, c.bins, order, table.data());
            const auto found = index.find(table);
            ASSERT_NE(found, index.end()) << "a table with other margins";
            ++observed[found->second];
        }
        const ChiSquareFit fit = chi_square_fit(observed, probability, DRAWS);
        EXPECT_GT(fit.p_value(), 1e-4) << "chi-square " << fit.statistic << " on " << fit.degrees_of_freedom << " df";
    }
}

// The splits' draws against the hypergeometric probabilities, in each
// regime of split_hypergeometric: one item at a time, the ratio of
// uniforms with its test by products near the mode, and by logarithms far
// from it; with each symmetry of the arguments.
TEST(Tables, SplitsFollowTheHypergeometricLaw) {
    // A sample of draws individuals from population, of which successes are of the kind counted.
    struct Split {
        int64_t draws, successes, population;
    };
    const std::vector<Split> cases = {
        {5, 10, 30},
        {40, 60, 200},
        {150, 60, 200},
        {3000, 1000000, 2000000},
        {60000, 90000, 100000},
        {2000, 5000000, 28000000},
        {100000, 400000, 2147483647},
    };
    constexpr int64_t DRAWS = 200000;
    for (const Split& s : cases) {
        SCOPED_TRACE(std::to_string(s.draws) + " of " + std::to_string(s.population) + " with " +
                     std::to_string(s.successes));
        // The smallest count possible: once the other kind runs out, the rest of the draws must be
        // successes. For 150 of 200 with 60 successes, 140 are of the other kind, so at least 10
        // are drawn, and at most min(150, 60) = 60.
        const int64_t low = std::max<int64_t>(0, s.draws - (s.population - s.successes));
        const int64_t high = std::min(s.draws, s.successes);
        // Needs 0 <= k <= n. The bounds low and high keep both uses in the loop below within that.
        const auto log_choose = [](int64_t n, int64_t k) {
            return std::lgamma(static_cast<double>(n) + 1) - std::lgamma(static_cast<double>(k) + 1) -
                   std::lgamma(static_cast<double>(n - k) + 1);
        };
        const double log_all = log_choose(s.population, s.draws);
        // Stored from low upward, so 60000 of 100000 with 90000 successes takes 10001 entries, for
        // 50000 to 60000.
        std::vector<double> probability(static_cast<size_t>(high - low + 1));
        // The chance of k is C(successes, k) C(population - successes, draws - k) / C(population,
        // draws). It is formed in logarithms because the binomials are far too large for a double.
        for (int64_t k = low; k <= high; ++k)
            probability[static_cast<size_t>(k - low)] =
                std::exp(log_choose(s.successes, k) + log_choose(s.population - s.successes, s.draws - k) - log_all);
        // One generator serves all the draws of a case, so successive draws from a single stream
        // are what is tested here.
        Pcg32 generator(11, 3);
        std::vector<double> observed(probability.size(), 0);
        for (int64_t d = 0; d < DRAWS; ++d) {
            const int64_t k = split_hypergeometric(generator, s.draws, s.successes, s.population);
            // The bounds must hold before k - low is used as an index two lines down.
            ASSERT_GE(k, low);
            ASSERT_LE(k, high);
            ++observed[static_cast<size_t>(k - low)];
        }
        const ChiSquareFit fit = chi_square_fit(observed, probability, DRAWS);
        EXPECT_GT(fit.p_value(), 1e-4) << "chi-square " << fit.statistic << " on " << fit.degrees_of_freedom << " df";
    }
}

// Each sum is from 0 to most, both included. With most = 0 the divisor is 1 and the margin is all
// zeros, which the 9 x 9 shape relies on.
Margin random_margin(std::mt19937_64& rng, size_t n, int64_t most) {
    Margin margin(n);
    for (int64_t& m : margin) m = static_cast<int64_t>(rng() % static_cast<uint64_t>(most + 1));
    return margin;
}

// Columns that add up to the rows' total: the rows' individuals cut at
// random places.
Margin columns_for(std::mt19937_64& rng, const Margin& rows, size_t n) {
    // For a total of 10 and three columns, cuts 7 and 2 are sorted to 2 and 7 and give columns 2,
    // 5 and 3.
    const int64_t total = std::accumulate(rows.begin(), rows.end(), int64_t{0});
    // n must be at least 1, as n - 1 is unsigned and would wrap. One column needs no cut and gets
    // the whole total.
    std::vector<int64_t> cuts(n - 1);
    for (int64_t& c : cuts) c = total == 0 ? 0 : static_cast<int64_t>(rng() % static_cast<uint64_t>(total + 1));
    // Sorting keeps the differences from being negative. Two equal cuts make an empty column,
    // which is a valid margin.
    std::sort(cuts.begin(), cuts.end());
    Margin columns(n);
    int64_t previous = 0;
    for (size_t j = 0; j + 1 < n; ++j) columns[j] = cuts[j] - previous, previous = cuts[j];
    // The last column takes the remainder, so the columns add up to the rows' total exactly.
    columns[n - 1] = total - previous;
    return columns;
}

// Draws the same tables twice, by rows into 64-bit cells on three threads and by columns into
// 32-bit cells with the default threads, then compares them cell by cell and adds up their
// margins.
TEST(Tables, EveryTableHasTheMarginsInEitherLayout) {
    std::mt19937_64 rng(5);
    struct Shape {
        size_t rows, columns;
        int64_t most;
    };
    // 26 x 2000 and 2000 x 26: most items placed singly.
    const std::vector<Shape> shapes = {{1, 1, 5},        {1, 7, 40}, {6, 1, 40},  {26, 300, 20000},  {50, 225, 900},
                                       {300, 26, 20000}, {9, 9, 0},  {33, 17, 3}, {26, 2000, 20000}, {2000, 26, 130}};
    // Counts the tree's cases that have items placed singly, so that the test can tell at its end
    // whether that path was covered.
    int placing_singly = 0;
    for (const Shape& shape : shapes)
        for (const TableMethod method : {TableMethod::tree, TableMethod::shuffle}) {
            // The generator runs on between methods, so the tree and the shuffle get different
            // margins of the same shape.
            const Margin rows = random_margin(rng, shape.rows, shape.most);
            const Margin columns = columns_for(rng, rows, shape.columns);
            SCOPED_TRACE(std::to_string(shape.rows) + " x " + std::to_string(shape.columns));
            const TableSampler sampler(rows, columns, method);
            // The longer margin supplies the items and the length of the shorter one is the number
            // of bins, so 300 x 26 has 300 items in 26 bins. A tie takes the columns as items.
            const Margin& items = rows.size() <= columns.size() ? columns : rows;
            const TableItems order = table_items(items, static_cast<uint32_t>(std::min(rows.size(), columns.size())));
            placing_singly += method == TableMethod::tree && !order.single.empty();
            constexpr int64_t N = 12;
            std::vector<int64_t> by_rows(static_cast<size_t>(N * sampler.cells()));
            std::vector<int32_t> by_columns(by_rows.size());
            ASSERT_TRUE(sampler.draw(0, N, {.seed = 3, .threads = 3}, by_rows.data()));
            ASSERT_TRUE(sampler.draw(0, N, {.seed = 3, .layout = TableLayout::column_major}, by_columns.data()));
            const size_t r = shape.rows, c = shape.columns;
            for (int64_t t = 0; t < N; ++t) {
                const int64_t* table = by_rows.data() + t * sampler.cells();
                Margin row_sums(r, 0), column_sums(c, 0);
                for (size_t i = 0; i < r; ++i)
                    for (size_t j = 0; j < c; ++j) {
                        const int64_t x = table[i * c + j];
                        ASSERT_GE(x, 0);
                        // The same cell in both layouts: in a 26 x 300 table, row 1 and column 2
                        // is at 1 * 300 + 2 = 302 by rows and at 2 * 26 + 1 = 53 by columns.
                        ASSERT_EQ(x, by_columns[static_cast<size_t>(t * sampler.cells()) + j * r + i]);
                        row_sums[i] += x;
                        column_sums[j] += x;
                    }
                ASSERT_EQ(row_sums, rows);
                ASSERT_EQ(column_sums, columns);
            }
        }
    // Guards the coverage, not the sampler: if table_items came to split everything in these
    // shapes, the margin checks would still pass without trying the single placing.
    EXPECT_GE(placing_singly, 2) << "the deep shapes place no item singly";
}

// Table t of a seed is the same in any block and on any number of threads,
// by either method; R's and Python's tests hold the same golden tables.
TEST(Tables, StreamsFollowTheTableNotTheBlockOrThread) {
    const Margin rows = {3, 2, 5}, columns = {4, 4, 2};
    const TableSampler sampler(rows, columns);
    std::vector<int32_t> first(2 * 9);
    ASSERT_TRUE(sampler.draw(0, 2, {.seed = 42}, first.data()));
    // Two tables, one after the other, by rows. The first is 2 0 1, 0 2 0, 2 2 1, with row sums 3,
    // 2, 5 and column sums 4, 4, 2. A change in how random numbers are used up would change these
    // values.
    EXPECT_EQ(first, (std::vector<int32_t>{2, 0, 1, 0, 2, 0, 2, 2, 1, 2, 1, 0, 1, 0, 1, 1, 3, 1}));
    const TableSampler tree({400, 300, 300}, {500, 500});
    // No method was given, so this also pins the sampler's own choice for 1000 individuals.
    ASSERT_EQ(tree.method(), TableMethod::tree);
    std::vector<int32_t> deep(2 * 6);
    ASSERT_TRUE(tree.draw(0, 2, {.seed = 42}, deep.data()));
    EXPECT_EQ(deep, (std::vector<int32_t>{201, 199, 145, 155, 154, 146, 197, 203, 148, 152, 155, 145}));
    // Two columns split down the tree, 1250 of 40 individuals placed singly:
    // the first five columns of two tables.
    Margin mixed_columns = {20000, 10000};
    // resize keeps the first two sums and adds 1250 of 40: 30000 + 50000 = 80000, the total of the
    // four rows.
    mixed_columns.resize(1252, 40);
    const TableSampler mixed({30000, 20000, 10000, 20000}, mixed_columns);
    ASSERT_EQ(mixed.method(), TableMethod::tree);
    std::vector<int32_t> mixed_tables(static_cast<size_t>(2 * mixed.cells()));
    ASSERT_TRUE(mixed.draw(0, 2, {.seed = 42, .threads = 2}, mixed_tables.data()));
    std::vector<int32_t> first_columns;
    for (int64_t t = 0; t < 2; ++t)
        for (int64_t i = 0; i < 4; ++i)
            for (int64_t j = 0; j < 5; ++j)
                first_columns.push_back(mixed_tables[static_cast<size_t>(t * mixed.cells() + i * 1252 + j)]);
    // The values can be judged against their expectations: the first cell's is 30000 * 20000 /
    // 80000 = 7500, and a column of 40 expects 15 in the first row.
    EXPECT_EQ(first_columns, (std::vector<int32_t>{7529, 3668, 10, 22, 16, 4961, 2549, 10, 9,  12, 2466, 1253, 5, 1,  1,
                                                   5044, 2530, 15, 8,  11, 7490, 3775, 17, 14, 9,  5033, 2465, 8, 13, 9,
                                                   2475, 1253, 7,  6,  10, 5002, 2507, 8,  7,  12}));

    std::mt19937_64 rng(8);
    const Margin deep_rows = random_margin(rng, 26, 200000);
    const Margin deep_columns = columns_for(rng, deep_rows, 400);
    for (const TableMethod method : {TableMethod::tree, TableMethod::shuffle}) {
        // Rows and columns switch together because their totals must match. The tree gets the
        // large table and the shuffle the one of ten individuals.
        const TableSampler deep(method == TableMethod::tree ? deep_rows : rows,
                                method == TableMethod::tree ? deep_columns : columns, method);
        constexpr int64_t N = 30;
        std::vector<int32_t> whole(static_cast<size_t>(N * deep.cells())), blocks(whole.size());
        ASSERT_TRUE(deep.draw(0, N, {.seed = -5, .threads = 4}, whole.data()));
        // Blocks start at tables 0, 7, 14, 21 and 28, the last with just two tables. Each is
        // written at its own place in blocks, so the result can be compared with the single draw
        // on four threads.
        for (int64_t first_table = 0; first_table < N; first_table += 7)
            ASSERT_TRUE(deep.draw(first_table, std::min<int64_t>(7, N - first_table), {.seed = -5, .threads = 1},
                                  blocks.data() + first_table * deep.cells()));
        EXPECT_EQ(whole, blocks);
        std::vector<int32_t> other(whole.size());
        // A neighbouring seed must give other tables; without this, a sampler that ignored its
        // seed would pass the comparison above.
        ASSERT_TRUE(deep.draw(0, N, {.seed = -4}, other.data()));
        EXPECT_NE(whole, other);
    }
}

TEST(Tables, RefusalsSayWhy) {
    struct Refusal {
        Margin rows, columns;
        const char* message;
    };
    // Messages count sums from 1. The negative sums sit in margins whose totals agree, such as 2 -
    // 1 = 1, so the sign alone is at fault. In the last case each sum fits in 32 bits and only
    // their total, 2^31, does not.
    const std::vector<Refusal> cases = {
        {{}, {1}, "no row sums: a table needs at least one row"},
        {{1}, {}, "no column sums: a table needs at least one column"},
        {{2, -1}, {1}, "row sum 2 is -1: sums must be 0 or more"},
        {{3}, {1, 1, -2, 3}, "column sum 3 is -2: sums must be 0 or more"},
        {{3, 2}, {4, 2}, "the row sums add up to 5 and the column sums to 6: a table has one total"},
        {{int64_t{1} << 31},
         {int64_t{1} << 31},
         "row sum 1 is 2147483648, more than the 2147483647 individuals a table may hold"},
        {{INT32_MAX, 1},
         {INT32_MAX, 1},
         "the sums add up to 2147483648 individuals, more than the 2147483647 a table may hold"},
    };
    for (const Refusal& c : cases) {
        // check_margins returns the text and the constructor throws it, and both must give the
        // same words.
        EXPECT_EQ(check_margins(c.rows, c.columns), c.message);
        try {
            const TableSampler sampler(c.rows, c.columns);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalid_argument);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    // A table of no individuals is valid, and an empty string means that the margins have no
    // problem.
    EXPECT_EQ(check_margins({0}, {0}), "");

    const TableSampler sampler({2, 2}, {1, 3});
    std::vector<int32_t> out(4);
    // Returns the refusal's message, or an empty string when draw did not throw.
    const auto refused = [&](int64_t first, int64_t count, TableOptions options) -> std::string {
        try {
            sampler.draw(first, count, options, out.data());
        } catch (const Error& error) {
            EXPECT_EQ(error.code(), ErrorCode::invalid_argument);
            return error.what();
        }
        return "";
    };
    EXPECT_EQ(refused(0, 1, {.threads = -1}), "threads is -1: give 0 (every core) or 1 to 1024");
    EXPECT_EQ(refused(0, 1, {.threads = 1025}), "threads is 1025: give 0 (every core) or 1 to 1024");
    // The first table and the count share one message and one range, 0 to 2^40.
    EXPECT_EQ(refused(0, -1, {}), "tables 0 and on, -1 of them: give 0 to 1099511627776 of each");
    EXPECT_EQ(refused(-3, 1, {}), "tables -3 and on, 1 of them: give 0 to 1099511627776 of each");
    // Asking for no tables is allowed.
    EXPECT_EQ(refused(0, 0, {}), "");

    try {
        // The margins themselves are within the limit for a table, so it is the shuffle's own
        // lower limit, 2^26 individuals, that refuses them.
        const TableSampler big({INT32_MAX}, {INT32_MAX}, TableMethod::shuffle);
        ADD_FAILURE() << "the shuffle took 2^31 - 1 individuals";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(),
                     "the shuffle draws tables of at most 67108864 individuals, not 2147483647; the tree draws any");
    }

    TableSampler moved({2, 2}, {1, 3});
    // After this move, moved may still be called but must refuse to draw, while taker must go on
    // working, as the last check of the pair shows.
    const TableSampler taker(std::move(moved));
    try {
        moved.draw(0, 1, {}, out.data());  // NOLINT(bugprone-use-after-move): the refusal is what is tested
        ADD_FAILURE() << "a moved-from sampler drew";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), ErrorCode::wrong_order);
    }
    EXPECT_TRUE(taker.draw(0, 1, {}, out.data()));

    // 26 * 20000 cells * 10 tables * 8 bytes = 41600000, within the budget of 100000000.
    const TablesPlan fits = plan_tables(26, 20000, 10, 8, MemoryBudget{100000000, "the test's budget"});
    EXPECT_EQ(fits.problem, "");
    EXPECT_EQ(fits.bytes, 41600000);
    // A hundred times as many tables take 4160000000 bytes, which the message gives in units of a
    // million as 4160 MB.
    EXPECT_EQ(plan_tables(26, 20000, 1000, 8, MemoryBudget{100000000, "the test's budget"}).problem,
              "1000 tables of 26 x 20000 cells take about 4160 MB, more than the 100 MB that the test's budget "
              "leaves; draw fewer at a time");
}

}  // namespace
