// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "shown_text.h"
// clang-format on

namespace nullrich {

namespace {

constexpr size_t TOKEN_SHOWN = 40;

}  // namespace

std::string shown_token(std::string_view token) {
    std::string shown(token.substr(0, TOKEN_SHOWN));
    if (token.size() > TOKEN_SHOWN) shown += "...";
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    return "\"" + shown + "\"";
}

}  // namespace nullrich
