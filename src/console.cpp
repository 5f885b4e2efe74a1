/*
 * Writes console text and flushes it at once, standard output before an error so that the two keep
 * their order.
 */
#include "console.h"

#include <cstdlib>
#include <iostream>

void write_output(const std::string& text) {
    std::cout << text;
    std::cout.flush();
}

void write_error(const std::string& text) {
    std::cout.flush();
    std::cerr << text;
    std::cerr.flush();
}

void pause_and_exit(ConsoleStream stream, const std::string& message) {
    if (stream == ConsoleStream::standard_error)
        write_error(message);
    else
        write_output(message);
    // Returns at once when input has ended.
    std::cin.get();
    std::exit(1);
}
