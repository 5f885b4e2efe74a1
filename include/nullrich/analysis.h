// A run on one data set: passes of the null model, the exact null
// distribution, and what is made of them (the report, the exact
// distribution's rows, the global test, the richness curve). An Analysis
// keeps its state behind a handle; nothing here prints, reads the console,
// exits or keeps state between handles. Long calls take a cancellation flag
// that they read between passes, or between slices of the exact
// computation, and return false when it was set.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nullrich/community.h"
#include "nullrich/machine.h"
#include "nullrich/methods.h"

namespace nullrich {

// One column of the report. NaN marks a value that was not computed.
struct ReportRow {
    std::string column;
    bool is_group = false;  // the type column: site or group
    int64_t size = 0;
    int32_t observed = 0;
    bool has_passes = false;
    // From the passes: type-7 quantiles and oecosimu's p-values.
    double mean = NAN, sd = NAN, ses = NAN, q025 = NAN, median = NAN, q975 = NAN;
    double p_lower = NAN, p_upper = NAN, p_two_sided = NAN;
    double expected = NAN, expected_sd = NAN;  // the closed form
    // The p-value of the alternative (set_alternative(): two-sided by
    // default, else p_lower or p_upper; exact when the exact distribution is
    // there, else from the passes) adjusted among the sites, or among the
    // groups: Benjamini-Hochberg, Holm, and Westfall-Young from the joint
    // passes, never below the p-value it adjusts.
    double p_bh = NAN, p_holm = NAN, p_fwer = NAN;
    bool has_exact = false;
    ExactSummary exact;
    std::string exact_method;  // exact_method_name() of how `exact` was found
};

// "" when every row that holds the exact distribution's summary has it
// exactly; else a sentence for the user saying for how many rows it is
// approximate, with the stated bound on the error of their tails.
std::string approximation_note(const std::vector<ReportRow>& rows);

// The report's numeric columns after column, type, size and observed, in
// the CSV's order, and a row's values for them: what a binding turns into
// a data frame's columns.
std::vector<std::string> report_value_names(bool with_exact);
std::vector<double> report_values(const ReportRow& row, bool with_exact);
// The way back, for a binding that holds the report as a data frame: sets
// the fields of `row` that `names` name (report_value_names()'s names) to
// `values`. A name that is no field of the row, such as a column derived
// from others, is passed over; a field not named keeps its value. has_exact
// is set when an exact_* value other than NaN is given, has_passes likewise
// for the passes' mean. Throws Error (invalid_argument) when names and
// values differ in number.
void set_report_values(ReportRow& row, const std::vector<std::string>& names, const std::vector<double>& values);

// column,type,size,observed,mean,...: the report as nullrich-batch writes it.
std::string report_csv(const std::vector<ReportRow>& rows, bool with_exact);

// One richness of a column's exact distribution, with its tails each summed
// from its own end, and the log10 of each. A probability
// below the range of a double is the smallest positive double, as in the
// report, and its log10 says how small it is.
// error_bound bounds the relative error of the row's probability and both
// its tails: a bound on the rounding where they are exact but for ordinary
// rounding, infinity where no bound is known (the saddlepoint's values).
struct DistributionRow {
    std::string column;
    int32_t richness = 0;
    double probability = 0, p_at_most = 0, p_at_least = 0;
    double log10_probability = NAN, log10_p_at_most = NAN, log10_p_at_least = NAN;
    double error_bound = NAN;
};

// The distribution's numeric columns after column and richness, in the
// CSV's order, and a row's values for them.
std::vector<std::string> distribution_value_names();
std::vector<double> distribution_values(const DistributionRow& row);

std::string distribution_csv(const std::vector<DistributionRow>& rows);

// As approximation_note, for the distribution's rows: "" when every row's
// error_bound is at most EXACT_ERROR_LIMIT, else a sentence saying for how
// many rows it is not, with the largest bound stated.
std::string distribution_approximation_note(const std::vector<DistributionRow>& rows);

// The global test over the sites: the richness summed over them, and how
// many fall below or above their null 95% interval.
struct GlobalRow {
    std::string statistic;
    double observed = NAN, mean = NAN, sd = NAN, ses = NAN;
    double p_lower = NAN, p_upper = NAN, p_two_sided = NAN;
    double expected = NAN;
};
std::string global_csv(const std::vector<GlobalRow>& rows);

// Coleman's curve: the expected richness of a random subset of each size.
struct CurvePoint {
    int64_t size = 0;
    double expected = NAN, sd = NAN;
    double q025 = NAN, q975 = NAN;  // the smallest r with P(R <= r) >= q, as in the report
    // The band's distribution came from an approximation, with this bound
    // on its relative error (NaN: none stated).
    bool approximate = false;
    double error_bound = NAN;
};

// As approximation_note, for Coleman's curve: "" when every size's 95% band is exact,
// else a sentence saying for how many sizes it is approximate, with the
// stated bound.
std::string curve_approximation_note(const std::vector<CurvePoint>& curve);
std::string curve_csv(const std::vector<CurvePoint>& curve);

// What compute_exact() computes: the distribution of every column, of
// every size of the curve (in the same pass over the species), or both; and
// whether the report and the joint tests use it (else it serves
// distribution() and curve() only, and they use the closed form).
struct ExactRequest {
    bool columns = true;
    bool curve = false;
    bool in_report = true;
    // The far tails of the distribution's rows found again where they carry
    // no bound of at most EXACT_ERROR_LIMIT (distribution()), within a fixed
    // budget; the report does not read them.
    bool distribution = true;
    // The curve's sizes, each from 1 to the total number of individuals;
    // empty: every size of a site or group and a log grid (curve()).
    std::vector<int64_t> curve_sizes;
    // Where compute_exact() counts its progress, when not null (see
    // ExactProgress); it must outlive the call.
    ExactProgress* progress = nullptr;
};

// A seed from the wall clock, as the interactive program takes it.
int32_t clock_seed();
// A fresh seed from the system's entropy, the default of a run: runs started
// at once get distinct seeds. From -2147483647 to -2, so that the rejection
// method's streams are distinct too.
int32_t random_seed();

class Analysis {
public:
    // Throws Error (invalid_argument with community_problem()'s words).
    explicit Analysis(CommunityData data);
    ~Analysis();
    Analysis(Analysis&&) noexcept;
    Analysis& operator=(Analysis&&) noexcept;
    Analysis(const Analysis&) = delete;
    Analysis& operator=(const Analysis&) = delete;

    const CommunityData& data() const;

    // The faster of the shuffle and cells methods for this data set.
    NullMethod fastest_method() const;
    // "" when `method` can draw this data set, else why not.
    std::string method_problem(NullMethod method) const;
    // `threads` <= 0 means every available core, here and below; more than
    // the available cores are cut to them.
    PassEstimate estimate_passes(NullMethod method, int64_t passes, int32_t threads) const;

    // The side of the tests that the adjusted p-values and the joint tests
    // take (two-sided until set). It must come before start_passes(tally):
    // the joint tests take their statistics then; after, it throws Error
    // (wrong_order) for another alternative.
    void set_alternative(Alternative alternative);
    Alternative alternative() const;

    // Starts (or starts again) the passes from `seed`. With `tally`, every
    // pass drawn is counted for the report and the joint tests; the exact
    // distribution, when computed before, gives their statistics.
    // `first_pass` is the number of the first pass drawn: a worker that
    // draws passes first_pass .. first_pass + k - 1 gets the rows that one
    // run from pass 0 draws there. The rejection method's stream runs
    // through the passes in turn, so it starts at pass 0 only (Error,
    // invalid_argument, for another).
    void start_passes(NullMethod method, int32_t seed, int32_t threads, bool tally = true, int64_t first_pass = 0);
    // Draws the next `passes` passes; their rows (n_columns values each, row
    // after row) go to *rows when it is not null. The rows depend on the
    // seed, the method and the pass numbers only, never on the threads, on
    // how the passes are split into calls or on which machine drew them.
    bool draw_passes(int64_t passes, std::vector<int32_t>* rows, const std::atomic<bool>* cancel);
    // Passes drawn elsewhere (by draw_passes on other workers), counted as
    // if drawn here: start_counting() starts the count again (as
    // start_passes with tally, drawing nothing), then count_passes() takes
    // their rows in pass order, n_columns values a row. The report, the
    // joint tests, the global test and the summary are then those of the
    // run that drew them. Each value is checked against what its column can
    // hold (from the fewest species that fill its size to its size or the
    // species, whichever is fewer), and each group's against its sites' in
    // the same pass (from its richest site's to their sum): Error
    // (invalid_argument) naming the pass, the column and the value, with
    // nothing of the call counted.
    void start_counting();
    void count_passes(const int32_t* rows, int64_t passes);
    int64_t passes_counted() const;

    // The memory that passes by `method` on `threads` threads take on top of
    // the data set.
    int64_t sampler_bytes(NullMethod method, int32_t threads) const;

    ExactEstimate estimate_exact(int32_t threads, const ExactRequest& request = {}) const;
    // With request.in_report, it must come before start_passes(tally):
    // after it, it throws Error (wrong_order). run() keeps that order.
    bool compute_exact(int32_t threads, const std::atomic<bool>* cancel, const ExactRequest& request = {});
    // The columns' exact distribution is there for the report and the joint
    // tests (computed with in_report).
    bool has_exact() const;

    // Needs the observed richness (a data set from a table).
    std::vector<ReportRow> report() const;
    // Every richness that has a placement, however small its probability;
    // needs compute_exact() of the columns.
    std::vector<DistributionRow> distribution() const;
    // column,size,mean,sd,min,q025,median,q975,max,expected,expected_sd:
    // the passes' summary; needs counted passes.
    std::string summary_csv() const;
    // Needs counted passes.
    std::vector<GlobalRow> global_test() const;
    // The curve at every size of a site or group and about 100 sizes on a
    // log grid from 1 to the total, or at the sizes of the request given to
    // compute_exact() with the curve (sorted, each once); from that
    // computation, or computed here; false when cancelled.
    bool curve(int32_t threads, const std::atomic<bool>* cancel, std::vector<CurvePoint>& points) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nullrich
