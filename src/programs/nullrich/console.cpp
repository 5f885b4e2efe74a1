/*
 * Shows text on the two console streams and ends a refused run after a pause, flushing each
 * message as it is written.
 */
#include "console.h"

#include <cstdlib>
#include <iostream>

namespace nullrich {

void console_out(const std::string& text) {
    std::cout << text;
    std::cout.flush();
}

void console_err(const std::string& text) {
    std::cout.flush();
    std::cerr << text;
    std::cerr.flush();
}

void pause_and_exit(ConsoleStream stream, const std::string& message) {
    if (stream == ConsoleStream::standard_error)
        console_err(message);
    else
        console_out(message);
    // Returns at once when input has already ended.
    std::cin.get();
    std::exit(1);
}

}  // namespace nullrich
