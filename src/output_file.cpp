#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr int MOST_LINKS_FOLLOWED = 40;  // as the kernel allows before ELOOP

std::string failure(const OutputFile& output, const char* what, int error = errno) {
    return output.shown_path + ": " + what + ": " + std::strerror(error);
}

std::string parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// /proc/self/fd/N and the like lead to an open descriptor, not to a name:
// reading them as links gives "pipe:[…]" or a path that may be gone.
bool in_proc_folder(const std::string& path) {
    struct statfs folder {};
    return statfs(parent_folder(path).c_str(), &folder) == 0 && folder.f_type == PROC_SUPER_MAGIC;
}

// Follows symbolic links from `path` to the name a rename must replace (which
// need not exist: a dangling link leads to the file it would create). Stops
// early at a descriptor link in /proc. "" or the reason.
std::string follow_links(const std::string& path, std::string& target) {
    target = path;
    for (int followed = 0; followed <= MOST_LINKS_FOLLOWED; ++followed) {
        struct stat status {};
        if (in_proc_folder(target) || lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return "";
        std::string link(static_cast<size_t>(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) return "";  // the open will say why
        link.resize(static_cast<size_t>(length));
        const std::string folder = parent_folder(target);
        target = link.starts_with('/') || folder == "." ? link : folder + "/" + link;
    }
    return path + ": cannot open: " + std::strerror(ELOOP);
}

bool is_null_device(const struct stat& status) {
    return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

bool is_standard_output(const struct stat& status) {
    struct stat out {};
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == status.st_dev && out.st_ino == status.st_ino &&
           !is_null_device(status);
}

// Decides how the output is written; opens nothing. An existing file the
// user may not write is refused here, so that the rename cannot get around
// its permissions.
std::string plan_output(const OutputRequest& request, OutputFile& output) {
    output = OutputFile{};
    output.option = request.option;
    output.shown_path = request.path;
    output.target_path = request.path;
    if (request.path == "-") {
        output.shown_path = "standard output";
        output.kind = OutputKind::standard_output;
        return "";
    }
    struct stat status {};
    const bool exists = stat(request.path.c_str(), &status) == 0;
    if (exists && is_standard_output(status)) {
        output.kind = OutputKind::standard_output;
        return "";
    }
    if (exists && S_ISDIR(status.st_mode)) return failure(output, "cannot write", EISDIR);
    if (exists && !S_ISREG(status.st_mode)) return "";  // written directly
    if (std::string problem = follow_links(request.path, output.target_path); !problem.empty()) return problem;
    if (in_proc_folder(output.target_path)) {
        output.target_path = request.path;
        return "";
    }
    if (output.target_path != request.path) output.shown_path += " -> " + output.target_path;
    output.kind = OutputKind::replaced;
    if (!exists) return "";
    output.replaces_a_file = true;
    const int probe = open(output.target_path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) return failure(output, "cannot write");
    close(probe);
    return "";
}

std::string random_suffix() {
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::rand());
    std::string suffix;
    for (unsigned char byte : bytes) suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

// The temporary name is announced before the file exists, so that no signal
// can come between its creation and its registration.
int create_temporary(OutputFile& output, const TemporaryFileWatch& watch, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        output.write_path = output.target_path + ".partial-" + random_suffix();
        if (watch.adding && !watch.adding(output.write_path.c_str())) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int descriptor =
            open(output.write_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (descriptor >= 0) return descriptor;
        const int error = errno;
        if (watch.gone) watch.gone(output.write_path.c_str());
        errno = error;
        if (error != EEXIST) return -1;
    }
    return -1;
}

// A replaced file keeps its mode, and its owner and group as far as the
// user may set them.
void copy_owner_and_mode(int descriptor, const struct stat& replaced) {
    struct stat created {};
    const bool same_owners =
        fstat(descriptor, &created) == 0 && created.st_uid == replaced.st_uid && created.st_gid == replaced.st_gid;
    if (!same_owners && fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0) {
        [[maybe_unused]] const int group_only = fchown(descriptor, static_cast<uid_t>(-1), replaced.st_gid);
    }
    fchmod(descriptor, replaced.st_mode & 0777);
}

std::string open_replacement(OutputFile& output, const TemporaryFileWatch& watch) {
    struct stat replaced {};
    output.replaces_a_file = stat(output.target_path.c_str(), &replaced) == 0;
    // A new file gets what a plain open gives (0666 less the umask); a
    // replacement stays private until it has the old file's mode.
    const int descriptor = create_temporary(output, watch, output.replaces_a_file ? 0600 : 0666);
    if (descriptor < 0) return failure(output, "cannot create");
    output.temporary_exists = true;
    if (output.replaces_a_file) copy_owner_and_mode(descriptor, replaced);
    output.file = fdopen(descriptor, "w");
    if (output.file == nullptr) {
        const int error = errno;
        close(descriptor);
        return failure(output, "cannot open", error);
    }
    return "";
}

std::string open_planned(OutputFile& output, const TemporaryFileWatch& watch) {
    if (output.kind == OutputKind::standard_output) {
        output.file = stdout;
        return "";
    }
    if (output.kind == OutputKind::replaced) return open_replacement(output, watch);
    const int descriptor = open(output.target_path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return failure(output, "cannot open");
    output.file = fdopen(descriptor, "w");
    if (output.file != nullptr) return "";
    const int error = errno;
    close(descriptor);
    return failure(output, "cannot open", error);
}

std::string finish_output(OutputFile& output) {
    std::FILE* file = output.file;
    if (file == nullptr) return "";
    output.file = nullptr;
    bool written = std::fflush(file) == 0 && !std::ferror(file);
    int error = errno;
    if (file == stdout) return written ? "" : failure(output, "cannot write", error);
    // A replacement reaches the disk before the rename drops the old bytes.
    if (written && output.replaces_a_file && fsync(fileno(file)) != 0) {
        written = false;
        error = errno;
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    return written ? "" : failure(output, "cannot write", error);
}

struct FileIdentity {
    bool standard_output = false;
    bool exists = false;
    bool regular = false;
    bool null_device = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;  // where nothing exists yet
};

FileIdentity identity_of_status(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.null_device = is_null_device(status);
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
}

// Where a file that does not exist yet would be created, as one absolute
// spelling.
std::string resolved_new_path(const std::string& path) {
    namespace fs = std::filesystem;
    std::string target;
    if (!follow_links(path, target).empty()) target = path;
    std::error_code ignored;
    const fs::path absolute = fs::absolute(target, ignored).lexically_normal();
    const fs::path folder = fs::weakly_canonical(absolute.parent_path(), ignored);
    return (folder.empty() ? absolute : folder / absolute.filename()).string();
}

FileIdentity identify(const std::string& path, bool dash_is_standard_output) {
    struct stat status {};
    if (dash_is_standard_output && path == "-") {
        FileIdentity identity = fstat(STDOUT_FILENO, &status) == 0 ? identity_of_status(status) : FileIdentity{};
        identity.standard_output = true;
        return identity;
    }
    if (stat(path.c_str(), &status) == 0) {
        FileIdentity identity = identity_of_status(status);
        identity.standard_output = dash_is_standard_output && is_standard_output(status);
        return identity;
    }
    FileIdentity identity;
    identity.resolved = resolved_new_path(path);
    return identity;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists != b.exists) return false;
    if (!a.exists) return !a.resolved.empty() && a.resolved == b.resolved;
    return a.device == b.device && a.inode == b.inode && !a.null_device;
}

std::string named(const OutputRequest& request) {
    return request.option + " " + request.path;
}

}  // namespace

std::string output_collision(const std::vector<OutputRequest>& outputs, const std::string& data_path) {
    // The data file is only at risk when it is a file: a pipe or terminal
    // it was read from cannot be overwritten by the results.
    const FileIdentity data = identify(data_path, false);
    const bool data_at_risk = !data.exists || data.regular;
    std::vector<FileIdentity> identities;
    for (const OutputRequest& output : outputs) identities.push_back(identify(output.path, true));
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (data_at_risk && same_file(identities[i], data))
            return named(outputs[i]) + " and DATA " + data_path +
                   " are the same file; writing it would replace the data";
        for (size_t j = 0; j < i; ++j) {
            if (identities[i].standard_output && identities[j].standard_output)
                return named(outputs[j]) + " and " + named(outputs[i]) +
                       " both write to standard output; send one of them to a file";
            if (same_file(identities[i], identities[j]))
                return named(outputs[j]) + " and " + named(outputs[i]) +
                       " are the same file; give each output its own file";
        }
    }
    return "";
}

OutputSet::~OutputSet() {
    abandon_outputs(*this);
}

std::string open_outputs(const std::vector<OutputRequest>& requests, OutputSet& set) {
    abandon_outputs(set);
    set.files.assign(requests.size(), OutputFile{});
    // Every output is checked before any is opened, so that a refusal
    // leaves nothing behind and a pipe is not opened in vain.
    for (size_t i = 0; i < requests.size(); ++i)
        if (std::string problem = plan_output(requests[i], set.files[i]); !problem.empty()) {
            set.files.clear();
            return problem;
        }
    for (OutputFile& output : set.files)
        if (std::string problem = open_planned(output, set.watch); !problem.empty()) {
            abandon_outputs(set);
            return problem;
        }
    return "";
}

std::string write_output(OutputFile& output, const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), output.file) != text.size()) return failure(output, "cannot write");
    return "";
}

std::string publish_outputs(OutputSet& set) {
    for (OutputFile& output : set.files)
        if (std::string problem = finish_output(output); !problem.empty()) {
            abandon_outputs(set);
            return problem;
        }
    for (OutputFile& output : set.files) {
        if (!output.temporary_exists) continue;
        if (std::rename(output.write_path.c_str(), output.target_path.c_str()) != 0) {
            const std::string problem = failure(output, "cannot rename into place");
            abandon_outputs(set);
            return problem;
        }
        output.temporary_exists = false;
        if (set.watch.gone) set.watch.gone(output.write_path.c_str());
    }
    return "";
}

void abandon_outputs(OutputSet& set) {
    for (OutputFile& output : set.files) {
        if (output.file != nullptr && output.file != stdout) std::fclose(output.file);
        output.file = nullptr;
        if (!output.temporary_exists) continue;
        unlink(output.write_path.c_str());
        output.temporary_exists = false;
        if (set.watch.gone) set.watch.gone(output.write_path.c_str());
    }
}
