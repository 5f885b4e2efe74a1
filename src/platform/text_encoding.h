// What the readers make of the bytes at the start of a text file, before
// any of their own rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace nullrich {

// 3 when `text` starts with the UTF-8 byte-order mark (the invisible mark
// that editors on some systems write first), else 0: the readers skip it.
size_t byte_order_mark_size(std::string_view text);

}  // namespace nullrich
