// Whether the answers drawn from a null distribution are exact, said the
// same way in every face: the figures' captions and legends, the batch
// program's messages and the bindings. A column whose distribution came
// from an approximation is called approximate wherever it is shown, with
// the bound on its error where one is stated.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nullrich/analysis.h"

namespace nullrich {

// How many answers are exact and how many approximate, and the largest
// stated bound among the approximate ones.
struct Exactness {
    int32_t exact = 0, approximate = 0;
    int32_t unbounded = 0;  // approximate answers that state no bound
    double largest_bound = 0;
    bool any_group = false;  // "sites and groups" rather than "sites"
};

void count_answer(Exactness& exactness, bool approximate, double error_bound);

// The mix of answers whose phrase is the longest that can be written: what a
// bound on a caption's length must allow for.
Exactness wordiest_exactness();

// The rows that hold the exact distribution's summary.
Exactness report_exactness(const std::vector<ReportRow>& rows);
// The sizes of the curve that have a band.
Exactness curve_exactness(const std::vector<CurvePoint>& curve);

// The relative error bound of a row's approximate tail, as the report
// states it; NaN when it states none. The one place that reads the bound.
double stated_error_bound(const ReportRow& row);
bool is_approximate(const ReportRow& row);

// "relative error of the tail <= 3.2e-05", the bound rounded up; or
// "no bound on its error stated" when any approximate answer has none.
std::string bound_phrase(const Exactness& exactness);

// "exact", "approximate (...)" or "exact for 20 of 26 sites; approximate
// for 6 (...)"; `noun` names what is counted ("sites", "sizes").
std::string exactness_phrase(const Exactness& exactness, const std::string& noun);

// "sites" or "sites and groups".
std::string rows_noun(const Exactness& exactness);

// "exact two-sided p", "approximate two-sided p" or "exact or approximate
// two-sided p"; "two-sided p" for none.
std::string p_label(const Exactness& exactness);

}  // namespace nullrich
