#include "output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "nullrich/threads.h"

namespace nullrich {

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

std::string file_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

// The longest file name the folder of `path` takes.
size_t longest_name_beside(const std::string& path) {
    const long longest = pathconf(parent_folder(path).c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<size_t>(longest) : NAME_MAX;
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
    // Its temporary name is cut to fit, so that only the rename, after all
    // the work, would find a name the folder cannot take.
    if (!exists && file_name(output.target_path).size() > longest_name_beside(output.target_path))
        return failure(output, "cannot create", ENAMETOOLONG);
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

// A new name beside `target`: its name, then `mark` and six random
// characters. Where that would be longer than the folder allows, the
// target's name is cut (at a character, not inside one), so that every
// target that can be created has a temporary name beside it.
std::string name_beside(const std::string& target, const std::string& mark) {
    const std::string ending = mark + random_suffix();
    const std::string name = file_name(target);
    const size_t longest = longest_name_beside(target);
    size_t kept = name.size();
    if (kept + ending.size() > longest) {
        kept = longest > ending.size() ? longest - ending.size() : 0;
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    }
    return target.substr(0, target.size() - name.size()) + name.substr(0, kept) + ending;
}

// A name is announced before the file exists, so that no signal can come
// between its creation and its registration.
bool announce(const TemporaryFileWatch& watch, const std::string& path) {
    if (!watch.adding || watch.adding(path.c_str())) return true;
    errno = ENAMETOOLONG;
    return false;
}

void forget(const TemporaryFileWatch& watch, const std::string& path) {
    const int error = errno;
    if (watch.gone) watch.gone(path.c_str());
    errno = error;
}

int create_temporary(OutputFile& output, const TemporaryFileWatch& watch, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        output.write_path = name_beside(output.target_path, ".partial-");
        if (!announce(watch, output.write_path)) return -1;
        const int descriptor =
            open(output.write_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (descriptor >= 0) return descriptor;
        forget(watch, output.write_path);
        if (errno != EEXIST) return -1;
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
    // A temporary file reaches the disk before its rename does, so that a
    // power loss cannot leave a published name on missing bytes.
    if (written && output.temporary_exists && fsync(fileno(file)) != 0) {
        written = false;
        error = errno;
    }
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    return written ? "" : failure(output, "cannot write", error);
}

// What a path is: the file it leads to, or, where nothing exists yet, the
// folder it would be created in and its name there. Both are compared by
// device and inode, so that no spelling (a link, "..", /dev/stdin, or "-"
// for a standard stream) makes one file look like two.
struct FileIdentity {
    bool standard_output = false;
    bool exists = false;
    bool regular = false;
    bool null_device = false;
    bool known = false;  // false when neither the file nor its folder exists
    dev_t device = 0;
    ino_t inode = 0;
    std::string new_name;  // where nothing exists yet: the name in that folder
};

FileIdentity identity_of_status(const struct stat& status) {
    FileIdentity identity;
    identity.exists = true;
    identity.known = true;
    identity.regular = S_ISREG(status.st_mode);
    identity.null_device = is_null_device(status);
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    return identity;
}

// Where a file that does not exist yet would be created: the folder as the
// kernel reaches it (through every link, with ".." taken after the link,
// not tidied away as text) and the name in it.
FileIdentity identity_of_new_file(const std::string& path) {
    FileIdentity identity;
    std::string target;
    if (!follow_links(path, target).empty()) return identity;
    struct stat folder {};
    identity.new_name = file_name(target);
    if (identity.new_name.empty() || stat(parent_folder(target).c_str(), &folder) != 0) return identity;
    identity.known = true;
    identity.device = folder.st_dev;
    identity.inode = folder.st_ino;
    return identity;
}

FileIdentity identity_of_descriptor(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 ? identity_of_status(status) : FileIdentity{};
}

FileIdentity identify_input(const std::string& path) {
    if (path == "-") return identity_of_descriptor(STDIN_FILENO);
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? identity_of_status(status) : identity_of_new_file(path);
}

FileIdentity identify_output(const std::string& path) {
    if (path == "-") {
        FileIdentity identity = identity_of_descriptor(STDOUT_FILENO);
        identity.standard_output = true;
        return identity;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return identity_of_new_file(path);
    FileIdentity identity = identity_of_status(status);
    identity.standard_output = is_standard_output(status);
    return identity;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (!a.known || !b.known || a.exists != b.exists) return false;
    return a.device == b.device && a.inode == b.inode && a.new_name == b.new_name && !a.null_device;
}

std::string named(const OutputRequest& request) {
    return request.option + " " + request.path;
}

}  // namespace

std::string output_collision(const std::vector<OutputRequest>& outputs, const std::vector<InputRequest>& inputs) {
    std::vector<FileIdentity> identities;
    for (const OutputRequest& output : outputs) identities.push_back(identify_output(output.path));
    for (const InputRequest& input : inputs) {
        // An input is only at risk when it is a file: a pipe or terminal it
        // was read from cannot be overwritten by the results.
        const FileIdentity read = identify_input(input.path);
        if (read.exists && !read.regular) continue;
        const std::string shown = input.option + " " + input.path + (input.path == "-" ? " (standard input)" : "");
        for (size_t i = 0; i < outputs.size(); ++i)
            if (same_file(identities[i], read))
                return named(outputs[i]) + " and " + shown + " are the same file; writing it would replace the data";
    }
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            if (identities[i].standard_output && identities[j].standard_output)
                return named(outputs[j]) + " and " + named(outputs[i]) +
                       " both write to standard output; send one of them to a file";
            if (same_file(identities[i], identities[j]))
                return named(outputs[j]) + " and " + named(outputs[i]) +
                       " are the same file; give each output its own file";
        }
    return "";
}

namespace {

// Whether `path` reads a pipe or socket, and which: "-" is descriptor 0.
bool reads_a_stream(const std::string& path, struct stat& status) {
    const int got = path == "-" ? fstat(STDIN_FILENO, &status) : stat(path.c_str(), &status);
    return got == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

}  // namespace

std::string shared_input_stream(const InputRequest& first, const InputRequest& second) {
    const std::string both = first.option + " " + first.path + " and " + second.option + " " + second.path;
    const std::string advice = "; give one of them as a file";
    if (first.path == "-" && second.path == "-") return both + " both read standard input" + advice;
    struct stat one {
    }, other{}, standard_input{};
    if (!reads_a_stream(first.path, one) || !reads_a_stream(second.path, other) || one.st_dev != other.st_dev ||
        one.st_ino != other.st_ino)
        return "";
    const bool is_standard_input = reads_a_stream("-", standard_input) && standard_input.st_dev == one.st_dev &&
                                   standard_input.st_ino == one.st_ino;
    return both + (is_standard_input ? " both read standard input" : " both read one pipe") + advice;
}

namespace {

// The lock file of an output: its target's name and LOCK_MARK, the name cut
// to fit as a temporary name is.
const std::string LOCK_MARK = ".nullrich-lock";

std::string lock_name(const std::string& target) {
    const std::string name = file_name(target);
    const size_t longest = longest_name_beside(target);
    size_t kept = name.size();
    if (kept + LOCK_MARK.size() > longest) {
        kept = longest > LOCK_MARK.size() ? longest - LOCK_MARK.size() : 0;
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80) --kept;
    }
    return target.substr(0, target.size() - name.size()) + name.substr(0, kept) + LOCK_MARK;
}

std::string locked_by_another_run(const OutputFile& output) {
    return output.shown_path + ": another run is writing it (" + output.lock_path +
           " is locked); wait for that run to end, or write elsewhere";
}

// Locks the output's lock file, creating it where it is missing. A run that
// lets go of a lock removes its file, so a file locked here may already be
// gone from the folder: then it is tried again with the file now there.
std::string lock_output(OutputFile& output, const TemporaryFileWatch& watch) {
    output.lock_path = lock_name(output.target_path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int descriptor =
            open(output.lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        // Said as the temporary file's failure, which it stands for: both
        // are created in the same folder.
        if (descriptor < 0) return failure(output, "cannot create");
        struct stat locked {
        }, named{};
        if (fstat(descriptor, &locked) != 0 || !S_ISREG(locked.st_mode) || locked.st_size != 0) {
            close(descriptor);
            return output.shown_path + ": " + output.lock_path +
                   " is not an empty file; it is not a lock of this program, so it is left alone";
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(descriptor);
            if (error == EWOULDBLOCK) return locked_by_another_run(output);
            return failure(output, ("cannot lock " + output.lock_path).c_str(), error);
        }
        if (stat(output.lock_path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
            named.st_ino == locked.st_ino) {
            output.lock_descriptor = descriptor;
            // Removed on a signal too; not being able to say so only leaves
            // an empty file that the next run takes over.
            if (watch.adding) watch.adding(output.lock_path.c_str());
            return "";
        }
        close(descriptor);
    }
    return locked_by_another_run(output);
}

// Removes the lock file before letting go of the lock, so that a run
// waiting on it finds it gone and locks a new one.
void unlock_output(OutputFile& output, const TemporaryFileWatch& watch) {
    if (output.lock_descriptor < 0) return;
    unlink(output.lock_path.c_str());
    close(output.lock_descriptor);
    output.lock_descriptor = -1;
    forget(watch, output.lock_path);
}

void unlock_outputs(OutputSet& set) {
    for (OutputFile& output : set.files) unlock_output(output, set.watch);
}

}  // namespace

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
    // Locked before any temporary file exists, so that a run refused here
    // has created nothing but the lock files it lets go again.
    for (OutputFile& output : set.files)
        if (output.kind == OutputKind::replaced)
            if (std::string problem = lock_output(output, set.watch); !problem.empty()) {
                abandon_outputs(set);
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

namespace {

// Keeps the file that the rename of `output` is about to replace under a
// second name beside it, so that a failed publish can put it back: a hard
// link, so that the target never goes missing, or where the file system
// refuses one, the file itself moved aside. Nothing to keep when the target
// does not exist.
std::string keep_previous(OutputFile& output, const TemporaryFileWatch& watch) {
    struct stat status {};
    if (lstat(output.target_path.c_str(), &status) != 0)
        return errno == ENOENT ? "" : failure(output, "cannot rename into place");
    if (S_ISDIR(status.st_mode)) return failure(output, "cannot rename into place", EISDIR);
    for (int attempt = 0; attempt < 100; ++attempt) {
        output.previous_path = name_beside(output.target_path, ".previous-");
        if (!announce(watch, output.previous_path)) break;
        if (link(output.target_path.c_str(), output.previous_path.c_str()) == 0) {
            output.previous = PreviousFile::linked;
            return "";
        }
        if (errno != EEXIST && renameat2(AT_FDCWD, output.target_path.c_str(), AT_FDCWD, output.previous_path.c_str(),
                                         RENAME_NOREPLACE) == 0) {
            output.previous = PreviousFile::moved_aside;
            return "";
        }
        forget(watch, output.previous_path);
        if (errno != EEXIST) break;
    }
    return failure(output, "cannot keep the previous file while replacing it");
}

void drop_previous(OutputFile& output, const TemporaryFileWatch& watch) {
    if (output.previous == PreviousFile::none) return;
    unlink(output.previous_path.c_str());
    forget(watch, output.previous_path);
    output.previous = PreviousFile::none;
}

// Puts back what publishing `output` changed. "" or where the previous file
// is kept when it cannot be put back.
std::string put_back(OutputFile& output, const TemporaryFileWatch& watch) {
    // A linked previous file that was not replaced is the target itself.
    if (!output.published && output.previous == PreviousFile::linked) {
        drop_previous(output, watch);
        return "";
    }
    if (output.previous == PreviousFile::none) {
        if (output.published) unlink(output.target_path.c_str());
    } else if (std::rename(output.previous_path.c_str(), output.target_path.c_str()) == 0) {
        forget(watch, output.previous_path);
    } else {
        // Left where it is, and no longer removed on a signal: the only copy.
        forget(watch, output.previous_path);
        output.previous = PreviousFile::none;
        return "; its previous contents are in " + output.previous_path;
    }
    output.previous = PreviousFile::none;
    output.published = false;
    return "";
}

// Writes the folder's entries to disk, so that the renames outlast a power
// loss. Best effort: some file systems cannot sync a folder, and the
// outputs are in place whatever happens here.
void sync_folder(const std::string& path) {
    const int folder = open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    fsync(folder);
    close(folder);
}

// Renames every temporary file into place, keeping each file it replaces
// until all are in place; on a failure, puts back everything replaced.
std::string rename_all_into_place(OutputSet& set) {
    for (OutputFile& output : set.files) {
        if (!output.temporary_exists) continue;
        std::string problem = keep_previous(output, set.watch);
        if (problem.empty() && std::rename(output.write_path.c_str(), output.target_path.c_str()) != 0)
            problem = failure(output, "cannot rename into place");
        if (!problem.empty()) {
            for (OutputFile& changed : set.files) problem += put_back(changed, set.watch);
            return problem;
        }
        output.published = true;
        output.temporary_exists = false;
        forget(set.watch, output.write_path);
    }
    for (const OutputFile& output : set.files)
        if (output.published) sync_folder(output.target_path);
    for (OutputFile& output : set.files) drop_previous(output, set.watch);
    return "";
}

}  // namespace

std::string publish_outputs(OutputSet& set) {
    for (OutputFile& output : set.files)
        if (std::string problem = finish_output(output); !problem.empty()) {
            abandon_outputs(set);
            return problem;
        }
    // While the temporary files are renamed into place, nothing but SIGKILL
    // ends the process between two renames: this thread holds every signal
    // but a fault's, and a signal that another thread takes waits too. It is
    // acted on once every output is in place or every old file is back.
    const EndingSignalsBlocked blocked;
    if (set.watch.publishing) set.watch.publishing(true);
    const std::string problem = rename_all_into_place(set);
    if (!problem.empty()) abandon_outputs(set);
    unlock_outputs(set);
    if (set.watch.publishing) set.watch.publishing(false);
    return problem;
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
    unlock_outputs(set);
}

}  // namespace nullrich
