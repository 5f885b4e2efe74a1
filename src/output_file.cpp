#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string failure(const OutputFile& output, const char* what) {
    return output.final_path + ": " + what + ": " + std::strerror(errno);
}

bool is_existing_special_file(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// Read before any thread starts: umask can only be read by setting it.
mode_t current_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

std::string open_output(const std::string& path, OutputFile& output) {
    output = OutputFile{};
    output.final_path = path;
    if (path == "-") {
        output.final_path = "standard output";
        output.file = stdout;
        return "";
    }
    if (is_existing_special_file(path)) {
        output.write_path = path;
        output.file = std::fopen(path.c_str(), "w");
        return output.file ? "" : failure(output, "cannot open");
    }
    std::string pattern = path + ".partial-XXXXXX";
    const int descriptor = mkstemp(pattern.data());
    if (descriptor < 0) return failure(output, "cannot create");
    fchmod(descriptor, 0666 & ~current_umask());  // as a plain fopen would have made it
    output.write_path = pattern;
    output.renamed_at_end = true;
    output.file = fdopen(descriptor, "w");
    if (output.file == nullptr) {
        close(descriptor);
        unlink(pattern.c_str());
        return failure(output, "cannot open");
    }
    return "";
}

std::string write_output(OutputFile& output, const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), output.file) != text.size()) return failure(output, "cannot write");
    return "";
}

std::string finish_output(OutputFile& output) {
    std::FILE* file = output.file;
    output.file = nullptr;
    if (file == stdout) return std::fflush(stdout) == 0 && !std::ferror(stdout) ? "" : failure(output, "cannot write");
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    if (std::fclose(file) != 0 || !flushed) {
        const std::string reason = failure(output, "cannot write");
        if (output.renamed_at_end) unlink(output.write_path.c_str());
        return reason;
    }
    return "";
}

std::string publish_output(OutputFile& output) {
    if (!output.renamed_at_end) return "";
    if (std::rename(output.write_path.c_str(), output.final_path.c_str()) != 0) {
        const std::string reason = failure(output, "cannot rename into place");
        unlink(output.write_path.c_str());
        return reason;
    }
    output.renamed_at_end = false;
    return "";
}

void abandon_output(OutputFile& output) {
    if (output.file != nullptr && output.file != stdout) std::fclose(output.file);
    if (output.renamed_at_end) unlink(output.write_path.c_str());
    output.file = nullptr;
}
