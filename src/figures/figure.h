// The richness figure's drawing; its types and entry points are public
// (nullrich/figure.h).
#pragma once

#include "nullrich/figure.h"
#include "svg_drawing.h"  // estimated_text_width

namespace nullrich {

// The caption's first words: "Data: NAME · null model: ...", where NAME is
// the file's base name; without a file (a binding's table), the model alone.
std::string caption_opening(const std::string& data_file);

}  // namespace nullrich
