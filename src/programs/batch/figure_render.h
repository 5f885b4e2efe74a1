// A figure in the format its file's extension asks for. Each figure is drawn
// once, as SVG; PDF and PNG are rendered from that SVG by librsvg and cairo,
// so that the three show the same marks and no second writer can drift.
#pragma once

#include <string>

namespace nullrich {

enum class FigureFormat { svg, pdf, png };

// PNG is written at this resolution, and says so in its pHYs chunk.
constexpr double kPngDotsPerInch = 300;
// cairo's largest image side: a taller PNG is written at a lower resolution.
constexpr int kLargestPngSide = 32767;

// The format `path` names: .svg, .pdf or .png in any case; standard output
// ("-") and a name without an extension get SVG. "" or why not, naming
// `option` and the path.
std::string figure_format_of(const std::string& option, const std::string& path, FigureFormat& format);

// False when this build has no librsvg and cairo: only SVG can be written.
bool figure_rendering_available();

struct RenderedFigure {
    std::string bytes;
    std::string note;  // a warning for the user, such as a lowered PNG resolution
};

// "" or why `svg` could not be rendered.
std::string render_figure(const std::string& svg, FigureFormat format, RenderedFigure& rendered);

}  // namespace nullrich
