/*
 * Measures a leading UTF-8 byte order mark, in bytes.
 */
#include "text_encoding.h"

namespace nullrich {

size_t byte_order_mark_size(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
}

}  // namespace nullrich
