// The richness figure's drawing; its types and entry points are public
// (nullrich/figure.h).
#pragma once

#include "nullrich/figure.h"
#include "svg_drawing.h"  // estimated_text_width

namespace nullrich {

// The caption's first words: "Data: NAME · null model: ...", where NAME is
// the file's base name; without a file (a binding's table), the model alone.
std::string caption_opening(const std::string& data_file);

// At most how many XML elements richness_figure_svg() writes for this many
// site and group rows and this caption, whatever their values: known before
// the rows are, so that a renderer's limit can be checked before the work.
int64_t richness_figure_elements_at_most(int64_t sites, int64_t groups, const FigureCaption& caption);

}  // namespace nullrich
