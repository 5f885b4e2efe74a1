// The interactive program's console: both streams in the order written.
#pragma once

#include <string>

namespace nullrich {

enum class ConsoleStream { standard_output, standard_error };

// Standard output is flushed before anything goes to standard error, so the
// two streams reach a shared console or pipe in the order written.
void console_out(const std::string& text);
void console_err(const std::string& text);

// Writes `message` to the given stream, waits for one character on standard
// input and ends the process with status 1.
[[noreturn]] void pause_and_exit(ConsoleStream stream, const std::string& message);

}  // namespace nullrich
