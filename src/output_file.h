// Output files that never look complete before they are: a regular file is
// written under a temporary name in its folder and renamed at the end. An
// existing file that is not regular (a device, a pipe) and "-" (standard
// output) are written directly.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
    std::string final_path;
    std::string write_path;
    std::FILE* file = nullptr;
    bool renamed_at_end = false;
};

// Returns "" or the reason the file cannot be written.
std::string open_output(const std::string& path, OutputFile& output);
std::string write_output(OutputFile& output, const std::string& text);
// Flushes and closes; "" or the reason it failed (the temporary file is
// then removed).
std::string finish_output(OutputFile& output);
// Renames a finished file into place; "" or the reason it failed.
std::string publish_output(OutputFile& output);
// Closes and removes the temporary file after a failure.
void abandon_output(OutputFile& output);
