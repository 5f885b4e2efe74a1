// The binding of the whole-table sampler (nullrich/tables.h): numpy arrays
// of margins in, tables written into a numpy array the caller made. The
// tables are drawn on a worker thread with the GIL released; a pending
// signal (Ctrl-C) sets the sampler's cancel flag, and raises once it stops.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "interruptible.h"
#include "nullrich/error.h"
#include "nullrich/tables.h"

namespace py = pybind11;
using namespace nullrich;

namespace {

using Margin = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

std::vector<int64_t> margin_values(const Margin& margin, const char* name) {
    if (margin.ndim() != 1) throw Error(ErrorCode::invalid_argument, std::string(name) + " must be one-dimensional");
    return {margin.data(), margin.data() + margin.size()};
}

TableSampler sampler_of(const Margin& row_sums, const Margin& column_sums) {
    return TableSampler(margin_values(row_sums, "row_sums"), margin_values(column_sums, "col_sums"));
}

// Tables first .. first + count - 1 into `out`, an int64 array of shape
// (count, rows, columns).
void draw_tables(const Margin& row_sums, const Margin& column_sums, int64_t first, int64_t count, int32_t seed,
                 int32_t threads, py::array_t<int64_t, py::array::c_style> out) {
    const TableSampler sampler = sampler_of(row_sums, column_sums);
    if (out.ndim() != 3 || out.shape(0) != count || out.shape(1) != sampler.rows() ||
        out.shape(2) != sampler.columns() || !out.writeable())
        throw Error(ErrorCode::invalid_argument, "out must be a writeable C-ordered int64 array of tables x rows x columns");
    const TableOptions options{.seed = seed, .threads = threads};
    const std::string problem = check_table_options(options);
    if (!problem.empty()) throw Error(ErrorCode::invalid_argument, problem);
    int64_t* cells = out.mutable_data();
    nullrich_python::run_interruptibly([&](const std::atomic<bool>* cancel) {
        TableOptions cancellable = options;
        cancellable.cancel = cancel;
        return sampler.draw(first, count, cancellable, cells);
    });
}

// "" when `count` tables of the margins' shape fit in memory, else why not.
std::string tables_memory_problem(int64_t rows, int64_t columns, int64_t count) {
    return plan_tables(rows, columns, count, static_cast<int32_t>(sizeof(int64_t))).problem;
}

}  // namespace

void add_table_functions(py::module_& module) {
    // Raises nullrich.Error for margins that make no table.
    module.def("check_margins", [](const Margin& row_sums, const Margin& column_sums) { sampler_of(row_sums, column_sums); });
    module.def("draw_tables", &draw_tables);
    module.def("tables_memory_problem", &tables_memory_problem);
    module.attr("MOST_TABLES") = MOST_TABLES;
    module.attr("MOST_TABLE_THREADS") = MOST_TABLE_THREADS;
}
