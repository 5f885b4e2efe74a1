// The richness figure's drawing; its types and entry points are public
// (nullrich/figure.h).
#pragma once

#include "nullrich/figure.h"
#include "svg_drawing.h"  // estimated_text_width

namespace nullrich {

// The caption's first words: "Data: NAME · null model: ...", where NAME is
// the file's base name; without a file (a binding's table), the model alone.
std::string caption_opening(const std::string& data_file);

// The level at which the figures mark a result, and its rule: at most the
// level, as R's significance stars (and so vegan's printed tables) have it,
// so that a p of exactly 0.05 (50 of 999 passes and the observed) is marked.
constexpr double kSignificance = 0.05;
bool significant(double p);
// The rule in the legends' words, for the p-value named `p`: "p \u2264 0.05"
// (marked) or "p > 0.05" (not).
std::string significant_words(const std::string& p);
std::string not_significant_words(const std::string& p);

}  // namespace nullrich
