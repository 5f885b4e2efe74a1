// The ways the null model is sampled and its exact distribution is found,
// and what each gives back: the engine's own vocabulary, below the Analysis
// handle that puts them together.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

namespace nullrich {

// How the passes are drawn. shuffle: each pass shuffles the individuals
// (the interactive program's stream, bit for bit, by the rejection method);
// cells: each species is split among the sites by exact hypergeometric
// draws, fastest on deep tables; presence: as cells, but the most abundant
// species go last and only whether each is in each site is drawn, faster
// again on deep tables (never the automatic choice); scatter: as presence,
// but each individual of the species of few individuals goes to a place
// drawn among the free ones, instead of down the tree, fastest on deep
// tables (never the automatic choice). Any of them gives the same null
// model.
enum class NullMethod { shuffle, rejection, cells, presence, scatter };

// "shuffle", "rejection", "cells", "presence" or "scatter".
const char* null_method_name(NullMethod method);
// The method of that name; throws Error (invalid_argument) for another.
NullMethod null_method_named(const std::string& name);

// Which way a column's test looks, as vegan's oecosimu has it: two-sided,
// or richness lower (less) or higher (greater) than random placement gives.
// It chooses the p-value that the adjustments (p_bh, p_holm, p_fwer) and the
// figure's marks start from; the report's p_lower, p_upper and p_two_sided
// are all there whatever it is.
enum class Alternative { two_sided, less, greater };

// "two.sided", "less" or "greater", R's spelling.
const char* alternative_name(Alternative alternative);
// The alternative of that name: R's "two.sided" or SciPy's "two-sided",
// "less", "greater"; throws Error (invalid_argument) for another.
Alternative alternative_named(const std::string& name);

// How a column's exact distribution was found: `exact` to full precision,
// or `saddlepoint`, an approximation used beyond a fixed budget of work.
enum class ExactMethod { exact, saddlepoint };
const char* exact_method_name(ExactMethod method);

// The summary of an exact distribution for an observed richness. The
// quantiles are the smallest r with P(R <= r) >= q (the inverse CDF). A
// p-value below the range of a double is the smallest positive double
// (4.9406564584124654e-324), never 0; its log10 is finite all the same.
struct ExactSummary {
    double mean = NAN, sd = NAN, q025 = NAN, median = NAN, q975 = NAN, ses = NAN;
    double p_lower = NAN, p_upper = NAN, p_two_sided = NAN;
    double log10_p_lower = NAN, log10_p_upper = NAN, log10_p_two_sided = NAN;
    // A bound on the relative error of the p-values above, computed with
    // them (a bound on the rounding where they are exact), infinity where no
    // bound is known.
    double error_bound = NAN;
};

// An answer whose bound is at most this is called exact: it is the rounding
// of an exact computation, not an approximation.
constexpr double EXACT_ERROR_LIMIT = 1e-9;

// What passes will take by the cost model: seconds of wall time on
// `threads` threads (NaN where the method's cost is not modelled).
struct PassEstimate {
    double seconds = NAN;
    int32_t threads = 1;
};

// What the exact distribution will take: peak memory in bytes (within a
// factor of about 2), seconds on the threads (within a factor of a few),
// how many column sizes lie beyond the budget of the stages, and how many
// distributions. Those beyond the stages get the contour integral, exact
// where its bound comes out at most EXACT_ERROR_LIMIT (as it does on most
// deep tables), and the saddlepoint approximation where it does not;
// `seconds` allows for both.
struct ExactEstimate {
    double bytes = 0, seconds = 0;
    int32_t beyond_stages = 0;
    int64_t distributions = 0;  // the columns' and the curve's sizes that it covers
    // Of them, those counted from the missing side. `seconds` counts the
    // time each is expected to take, but each may spend up to a few seconds
    // of a core before it gives way.
    int64_t missing_sides = 0;
};

// How far an exact computation has come, for a display on another thread
// while it runs: the steps done of those begun. A step is a distinct column
// size's distribution (each computation adds its own when it begins), each
// attempt of the contour integral at a column beyond the stages, and, after
// them, each far tail in logs or tail at an observed value found apart
// (added as they begin, so `total` may grow while the work runs).
struct ExactProgress {
    std::atomic<int64_t> done{0}, total{0};
};

}  // namespace nullrich
