// How the readers show a piece of the user's input in a message: quoted,
// cut after 40 characters, control characters as '?', so that a message
// stays one printable line whatever the file holds.
#pragma once

#include <string>
#include <string_view>

namespace nullrich {

std::string shown_token(std::string_view token);

}  // namespace nullrich
