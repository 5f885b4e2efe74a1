// The richness figure's drawing; its types and entry points are public
// (nullrich/figure.h).
#pragma once

#include "nullrich/figure.h"
#include "svg_drawing.h"  // estimated_text_width
