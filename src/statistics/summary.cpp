// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "summary.h"
// clang-format on

#include <algorithm>
#include <cmath>

#include "csv_text.h"
#include "worker_pool.h"

namespace nullrich {

// Collects richness values as counts per integer value and turns them into a CSV with one row per
// column. Values enter through add_value; column_statistics then works from the counts alone,
// taking its quantiles from type7_quantile, which walks the counts to find the ranks it needs.
// expected_for_columns supplies the closed-form figures, and summary_csv joins both by column
// index, so names, sizes, histograms and expectations must share one order.
void add_value(RichnessHistogram& histogram, int32_t value) {
    if (histogram.counts.empty()) {
        histogram.lowest = value;
    } else if (value < histogram.lowest) {
        // Zeros go in front so that counts[i] still stands for lowest + i. With lowest 5 and a
        // value of 3, two are inserted; the gap must be taken before lowest changes.
        histogram.counts.insert(histogram.counts.begin(), static_cast<size_t>(histogram.lowest - value), 0);
        histogram.lowest = value;
    }
    const auto index = static_cast<size_t>(value - histogram.lowest);
    if (index >= histogram.counts.size()) histogram.counts.resize(index + 1, 0);
    ++histogram.counts[index];
    ++histogram.total;
}

namespace {

// The k-th smallest value, counting from 0.
double order_statistic(const RichnessHistogram& histogram, uint64_t k) {
    uint64_t seen = 0;
    for (size_t i = 0; i < histogram.counts.size(); ++i) {
        seen += histogram.counts[i];
        // Empty bins leave seen unchanged and so are passed over: with lowest 3 and counts 2, 0,
        // 1, k = 1 gives 3 and k = 2 gives 5.
        if (k < seen) return histogram.lowest + static_cast<double>(i);
    }
    return histogram.lowest + static_cast<double>(histogram.counts.size()) - 1;
}

}  // namespace

double type7_quantile(const RichnessHistogram& histogram, double probability) {
    // Must come first, since total is unsigned and total - 1 would wrap at zero.
    if (histogram.total == 0) return NAN;
    const double h = static_cast<double>(histogram.total - 1) * probability;
    const auto below = static_cast<uint64_t>(std::floor(h));
    const double low = order_statistic(histogram, below);
    if (below + 1 >= histogram.total) return low;
    // Interpolates between neighbouring ranks: for 3, 3, 5, 6 and probability 0.5, h is 1.5, so
    // the result is 3 + 0.5 * (5 - 3) = 4.
    return low + (h - static_cast<double>(below)) * (order_statistic(histogram, below + 1) - low);
}

ColumnStatistics column_statistics(const RichnessHistogram& histogram) {
    ColumnStatistics statistics;
    if (histogram.total == 0) return statistics;
    const auto n = static_cast<double>(histogram.total);
    double sum = 0;
    for (size_t i = 0; i < histogram.counts.size(); ++i)
        sum += static_cast<double>(histogram.counts[i]) * (histogram.lowest + static_cast<double>(i));
    statistics.mean = sum / n;
    double squares = 0;
    for (size_t i = 0; i < histogram.counts.size(); ++i) {
        const double deviation = histogram.lowest + static_cast<double>(i) - statistics.mean;
        squares += static_cast<double>(histogram.counts[i]) * deviation * deviation;
    }
    // A single value has no sample SD, and n - 1 would divide by zero.
    statistics.sd = histogram.total > 1 ? std::sqrt(squares / (n - 1)) : NAN;
    statistics.min = type7_quantile(histogram, 0.0);
    statistics.q025 = type7_quantile(histogram, 0.025);
    statistics.median = type7_quantile(histogram, 0.5);
    statistics.q975 = type7_quantile(histogram, 0.975);
    statistics.max = type7_quantile(histogram, 1.0);
    return statistics;
}

std::vector<ExpectedRichness> expected_for_columns(const CommunityData& data, int32_t threads) {
    const std::vector<int64_t> sizes = column_sizes(data);
    std::vector<int64_t> distinct = sizes;
    // Sorting lets unique drop all repeats and lower_bound search the sizes later.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const ClosedForm form = prepare_closed_form(data.species_abundances);
    std::vector<ExpectedRichness> by_size(distinct.size());
    // No more threads than distinct sizes; the inner max keeps the upper bound at 1 or more when
    // there are no columns, as clamp requires.
    WorkerPool pool(static_cast<int32_t>(std::clamp<int64_t>(threads, 1, std::max<int64_t>(1, std::ssize(distinct)))));
    pool.run(std::ssize(distinct), [&](int32_t, int64_t i) {
        // Each task writes only its own slot, so the order in which tasks finish does not matter.
        by_size[static_cast<size_t>(i)] = expected_richness(form, distinct[static_cast<size_t>(i)]);
        return true;
    });
    std::vector<ExpectedRichness> expected;
    // Back to column order: sizes 4, 2, 4 give distinct 2, 4 and slots 1, 0, 1.
    for (int64_t size : sizes)
        expected.push_back(
            by_size[static_cast<size_t>(std::lower_bound(distinct.begin(), distinct.end(), size) - distinct.begin())]);
    return expected;
}

std::string summary_csv(const CommunityData& data, const std::vector<RichnessHistogram>& histograms,
                        const std::vector<ExpectedRichness>* given_expected) {
    std::string csv = "column,size,mean,sd,min,q025,median,q975,max,expected,expected_sd\n";
    const std::vector<int64_t> sizes = column_sizes(data);
    const std::vector<std::string> names = column_names(data);
    const std::vector<ExpectedRichness> expected =
        given_expected != nullptr ? *given_expected : expected_for_columns(data);
    for (size_t c = 0; c < names.size(); ++c) {
        // Needs a histogram for each name; one without values gives zeros here, not NAN.
        const ColumnStatistics s = column_statistics(histograms[c]);
        csv += csv_field(names[c]);
        csv += ',';
        csv += std::to_string(sizes[c]);
        for (double value : {s.mean, s.sd, s.min, s.q025, s.median, s.q975, s.max, expected[c].mean, expected[c].sd}) {
            csv += ',';
            csv += csv_number(value);
        }
        csv += "\n";
    }
    return csv;
}

}  // namespace nullrich
