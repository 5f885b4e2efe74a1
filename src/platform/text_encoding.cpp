// clang-format off
#include "unfused_arithmetic.h"  // first: before any code, that of the headers too
#include "text_encoding.h"
// clang-format on

namespace nullrich {

size_t byte_order_mark_size(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

}  // namespace nullrich
