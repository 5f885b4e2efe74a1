/*
 * Turns a figure drawn as SVG into the bytes of the format its output path asks for. A path is
 * first mapped to a format, with a refusal when this build cannot render it; the SVG is then
 * either passed through unchanged or loaded into one librsvg handle and drawn on a cairo PDF or
 * image surface. Problems travel back as text, with an empty string for success, so bytes count
 * only when no problem is returned. NULLRICH_HAVE_RSVG selects between the rendering build and one
 * that writes SVG only.
 */
#include "figure_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#ifdef NULLRICH_HAVE_RSVG
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace nullrich {

namespace {

// Changes ASCII letters only, whatever the locale, so that ".PDF" and ".pdf" compare equal.
std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The extension of the file's own name, without the dot; "" when it has
// none (a name that starts with its only dot is a hidden file, not an
// extension).
std::string extension_of(const std::string& path) {
    // The folder is cut off first so that a dot in it does not count: "run.d/plot" has no
    // extension, while "run.d/plot.v2.PNG" gives "png".
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    return lower_case(name.substr(dot + 1));
}

}  // namespace

// An unknown extension leaves `format` untouched. For PDF and PNG it is set even when the build
// cannot render them, so the returned text decides, not `format`.
std::string figure_format_of(const std::string& option, const std::string& path, FigureFormat& format) {
    const std::string extension = path == "-" ? "" : extension_of(path);
    if (extension.empty() || extension == "svg") {
        format = FigureFormat::svg;
        return "";
    }
    if (extension == "pdf" || extension == "png") {
        format = extension == "pdf" ? FigureFormat::pdf : FigureFormat::png;
        if (figure_rendering_available()) return "";
        return option + " " + path +
               ": this nullrich-batch was built without librsvg and cairo, so it writes SVG only; give a .svg "
               "name, or install librsvg2-dev and libcairo2-dev (scripts/install-deps) and build again";
    }
    return option + " " + path + ": the file's extension picks the format: .svg, .pdf or .png";
}

#ifndef NULLRICH_HAVE_RSVG

bool figure_rendering_available() {
    return false;
}

// Asked for PDF or PNG, this build leaves `rendered` empty and returns the reason.
std::string render_figure(const std::string& svg, FigureFormat format, RenderedFigure& rendered) {
    rendered = {};
    if (format != FigureFormat::svg) return "this build has no librsvg and cairo: it writes SVG only";
    rendered.bytes = svg;
    return "";
}

#else

namespace {

// ---- PNG resolution -------------------------------------------------------

// CRC-32 of PNG chunks (ISO 3309, the polynomial PNG names).
uint32_t png_crc(const std::string& bytes) {
    // The register starts as all ones and is inverted at the end. Bits are taken lowest first,
    // hence the right shift and the reversed polynomial; 0u - (crc & 1u) is all ones or zero, so
    // the polynomial is applied only when the bit shifted out is 1.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// PNG stores integers with the highest byte first: 11811 (0x2E23) becomes 00 00 2E 23.
void append_big_endian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// cairo writes no resolution; a pHYs chunk right after the header (8 bytes
// of signature, then IHDR: 4 length, 4 type, 13 data, 4 CRC) tells layout
// programs the figure's size in mm.
std::string with_resolution(const std::string& png, double dots_per_inch) {
    constexpr size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;
    // The chunk type follows 8 bytes of signature and 4 of length, hence offset 12. Anything that
    // does not start this way is returned unchanged.
    if (png.size() < kAfterHeader || png.compare(12, 4, "IHDR") != 0) return png;
    // An inch is 0.0254 m, so 300 dpi gives 11811.02, rounded to 11811 pixels per metre.
    const auto per_metre = static_cast<uint32_t>(std::lround(dots_per_inch / 0.0254));
    std::string chunk = "pHYs";
    append_big_endian(chunk, per_metre);
    append_big_endian(chunk, per_metre);
    chunk += '\x01';  // the unit is the metre
    std::string out = png.substr(0, kAfterHeader);
    // The length counts the data alone (4 + 4 + 1 bytes), while the CRC below covers the type
    // "pHYs" as well.
    append_big_endian(out, 9);
    out += chunk;
    append_big_endian(out, png_crc(chunk));
    out += png.substr(kAfterHeader);
    return out;
}

// ---- Rendering ------------------------------------------------------------

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Takes ownership of `error` and frees it, so the message is copied out first.
std::string take_error(GError* error, const std::string& what) {
    std::string message = what + ": " + (error != nullptr ? error->message : "no reason given");
    if (error != nullptr) g_error_free(error);
    return message;
}

// Draws the document on `surface`, `width` by `height` in the surface's units.
std::string draw(RsvgHandle* handle, cairo_surface_t* surface, double width, double height) {
    cairo_t* cairo = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, width, height};
    GError* error = nullptr;
    const bool drawn = rsvg_handle_render_document(handle, cairo, &viewport, &error);
    // A cairo context keeps its first error, so one check after drawing covers all the steps; it
    // must be read before the context is destroyed.
    const cairo_status_t status = cairo_status(cairo);
    cairo_destroy(cairo);
    if (!drawn) return take_error(error, "cannot draw the figure");
    if (status != CAIRO_STATUS_SUCCESS) return std::string("cannot draw the figure: ") + cairo_status_to_string(status);
    return "";
}

std::string render_pdf(RsvgHandle* handle, std::string& bytes) {
    double width = 0, height = 0;  // at 72 dots per inch: PDF points
    // The resolution is set before the size is asked for, since the size in pixels depends on it:
    // at 72 dpi, 6 inches give 432 points.
    rsvg_handle_set_dpi(handle, 72);
    rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height);
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &bytes, width, height);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "nullrich-batch");
    std::string problem = draw(handle, surface, width, height);
    // Finishing writes out the rest of the PDF through append_to_string, so a write error may show
    // only now; the status is checked after this and before the surface is destroyed.
    cairo_surface_finish(surface);
    if (problem.empty() && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        problem = std::string("cannot write the PDF: ") + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return problem;
}

std::string render_png(RsvgHandle* handle, RenderedFigure& rendered) {
    double dots_per_inch = kPngDotsPerInch;
    double width = 0, height = 0;
    rsvg_handle_set_dpi(handle, dots_per_inch);
    rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height);
    const double longest = std::max(width, height);
    if (std::ceil(longest) > kLargestPngSide) {
        // Aiming one pixel below the limit leaves room for rounding up. A side of 40000 at 300 dpi
        // gives a scale of 0.819 and 245 dpi, and so, for a size that follows the resolution,
        // about 32667 pixels. The size is then asked for again at the new resolution.
        const double scale = (kLargestPngSide - 1) / longest;
        dots_per_inch = std::floor(dots_per_inch * scale);
        rsvg_handle_set_dpi(handle, dots_per_inch);
        rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height);
        rendered.note = "the figure is too tall for a PNG at " + std::to_string(static_cast<int>(kPngDotsPerInch)) +
                        " dpi (at most " + std::to_string(kLargestPngSide) + " pixels a side); written at " +
                        std::to_string(static_cast<int>(dots_per_inch)) + " dpi, or write .pdf or .svg";
    }
    // Rounded up so that a part pixel at the edge is not cut off: 1000.2 becomes 1001. The drawing
    // below still gets the unrounded size, which keeps its scale.
    const int pixels_wide = static_cast<int>(std::ceil(width)), pixels_high = static_cast<int>(std::ceil(height));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixels_wide, pixels_high);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        const std::string problem =
            std::string("cannot make the PNG image: ") + cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        return problem;
    }
    // The last row and column of pixels reach past the figure's own white.
    cairo_t* background = cairo_create(surface);
    cairo_set_source_rgb(background, 1, 1, 1);
    cairo_paint(background);
    cairo_destroy(background);
    std::string problem = draw(handle, surface, width, height);
    std::string png;
    if (problem.empty()) {
        const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_to_string, &png);
        if (status != CAIRO_STATUS_SUCCESS)
            problem = std::string("cannot write the PNG: ") + cairo_status_to_string(status);
    }
    cairo_surface_destroy(surface);
    // Records the resolution really used, which may be the lowered one, so that the physical size
    // stays right.
    if (problem.empty()) rendered.bytes = with_resolution(png, dots_per_inch);
    return problem;
}

}  // namespace

bool figure_rendering_available() {
    return true;
}

std::string render_figure(const std::string& svg, FigureFormat format, RenderedFigure& rendered) {
    // Clears what an earlier call left, so that an old note is not shown for a new figure.
    rendered = {};
    if (format == FigureFormat::svg) {
        rendered.bytes = svg;
        return "";
    }
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) return take_error(error, "cannot read the figure's SVG");
    const std::string problem =
        format == FigureFormat::pdf ? render_pdf(handle, rendered.bytes) : render_png(handle, rendered);
    // The handle is released on success and failure alike, once the renderers have finished with
    // it.
    g_object_unref(handle);
    return problem;
}

#endif

}  // namespace nullrich
