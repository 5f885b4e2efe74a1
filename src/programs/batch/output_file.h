// Outputs that never harm what they replace. A path is resolved before it is
// written: one that leads to a regular file (or to nothing yet) is written
// under a temporary name beside the file it leads to, and that file is
// replaced by a rename at the end, keeping its mode and any link in front of
// it. Standard output, devices, pipes, sockets and open descriptors
// (/dev/fd/N) are written directly. A set of outputs is checked against
// itself and the data file before anything is written, and is published
// together or not at all.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace nullrich {

// One output as the command line named it: the option, for messages, and
// its path, "-" for standard output.
struct OutputRequest {
    std::string option;
    std::string path;
};

// Told of each temporary file just before it is created and just after it
// is gone (renamed or removed), so that a signal handler can remove what is
// left. `adding` returns false to refuse the file. Either may be null.
struct TemporaryFileWatch {
    bool (*adding)(const char* path) = nullptr;
    void (*gone)(const char* path) = nullptr;
};

enum class OutputKind { standard_output, direct, replaced };

// How the file a replacement renames over is kept until every output is in
// place: not at all (there was none), as a second link, or moved aside.
enum class PreviousFile { none, linked, moved_aside };

struct OutputFile {
    std::string option;
    std::string shown_path;   // as the user wrote it, and where a link led
    std::string target_path;  // the file the rename replaces
    std::string write_path;   // where the bytes go until then
    OutputKind kind = OutputKind::direct;
    std::FILE* file = nullptr;
    std::string previous_path;  // the replaced file, while publishing
    PreviousFile previous = PreviousFile::none;
    bool temporary_exists = false;
    bool replaces_a_file = false;
    bool published = false;  // renamed into place, while publishing
};

struct OutputSet {
    std::vector<OutputFile> files;  // in the order of the requests
    TemporaryFileWatch watch;
    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet();  // abandons whatever was not published
};

// A file the outputs must not replace: its option, for messages ("DATA",
// "--groups"), and its path, "-" for standard input.
struct InputRequest {
    std::string option;
    std::string path;
};

// "" or why the outputs cannot be used together: two of them are one file,
// or one is an input, or more than one writes to standard output. Files are
// compared by what they are: device and inode of the file where it exists
// (of descriptor 0 or 1 for "-"), and where it does not, of the folder it
// would be created in, reached through every link, with its name there.
// The message names both options.
std::string output_collision(const std::vector<OutputRequest>& outputs, const std::vector<InputRequest>& inputs);

// "" or why two inputs cannot both be read: they are both "-", or lead to
// one pipe or socket, which the first reader would leave empty for the
// second. The message names both options.
std::string shared_input_stream(const InputRequest& first, const InputRequest& second);

// Opens every output, or none: "" or the reason, e.g. an existing file the
// user may not write. Nothing existing is changed by opening.
std::string open_outputs(const std::vector<OutputRequest>& requests, OutputSet& set);
std::string write_output(OutputFile& output, const std::string& text);
// Finishes every output, then renames every temporary file into place with
// signals held, keeping each replaced file under a ".previous-" name beside
// it until all are in place. On any failure puts the replaced files back,
// abandons the outputs and returns the reason.
std::string publish_outputs(OutputSet& set);
// Closes everything and removes the temporary files; the files they were to
// replace are left as they were.
void abandon_outputs(OutputSet& set);

}  // namespace nullrich
