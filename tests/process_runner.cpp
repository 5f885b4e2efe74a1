/*
 * Starts child programs for the tests and gathers their output and exit status. run_process takes
 * a child from start to end; start_process leaves it running for write_stdin and read_until, and
 * finish_process must then close its streams and reap it. Both go through exec_child, which
 * applies the settings between fork and exec and reports a failure there as status 125, 126 or
 * 127. run_on_a_terminal uses a pseudo-terminal in place of pipes. unprivileged_child_problem
 * tells beforehand whether dropping the permission overrides works on this machine.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The pointers lead into the strings of argv, which must outlive the result; execv needs the null
// pointer at the end.
std::vector<char*> to_argv(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const std::string& arg : argv) result.push_back(const_cast<char*>(arg.c_str()));
    result.push_back(nullptr);
    return result;
}

// Where the test's own standard streams are closed, a new pipe end can land
// on 0, 1 or 2 and be overwritten while the child's streams are set up.
int above_standard_streams(int fd) {
    if (fd > STDERR_FILENO) return fd;
    // Takes the lowest free descriptor from 3 up, and keeps it closing on exec.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    if (moved < 0) throw std::runtime_error("fcntl F_DUPFD_CLOEXEC failed");
    return moved;
}

// Holds bare descriptors and closes nothing itself; whoever calls make_pipe must close both ends.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

// Both ends close on exec, so a child holds no pipe but its own three
// streams, and never keeps another child's pipe from reaching its end.
Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int read_end = above_standard_streams(fds[0]);
    return {read_end, above_standard_streams(fds[1])};
}

constexpr int PERMISSION_OVERRIDES[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};

// Keeps the user but drops the capabilities that override file permissions,
// now and across exec: after exec, root holds its bounding set together with
// its inheritable and ambient sets, so the capabilities go from all three.
bool give_up_permission_overrides() {
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);  // fails only where there are none
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 spreads the capabilities over two 32-bit words: CAP_TO_INDEX picks the word and
    // CAP_TO_MASK the bit. CAP_FOWNER, number 3, is mask 8 in word 0.
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) != 0) return false;
    for (const int capability : PERMISSION_OVERRIDES) {
        // Another user gets nothing back from the bounding set at exec.
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0 && geteuid() == 0) return false;
        const auto keep = ~static_cast<__u32>(CAP_TO_MASK(capability));
        __user_cap_data_struct& set = sets[CAP_TO_INDEX(capability)];
        set.effective &= keep;
        set.permitted &= keep;
        set.inheritable &= keep;
    }
    return syscall(SYS_capset, &header, sets) == 0;
}

// A data_limit_kb of 0 sets no limit.
struct ChildSettings {
    std::string folder;
    bool unprivileged = false;
    long data_limit_kb = 0;
};

// Runs in the forked child and leaves by _exit, so the test's buffered output and exit handlers do
// not run a second time. The overrides go before chdir, so entering the folder is subject to its
// permissions too.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const ChildSettings& settings) {
    if (settings.unprivileged && !give_up_permission_overrides()) _exit(125);
    if (settings.data_limit_kb > 0) {
        const auto bytes = static_cast<rlim_t>(settings.data_limit_kb) * 1024;
        // Sets the soft and the hard limit alike; 64 kB becomes 65536 bytes for each.
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(125);
    }
    // An ignored signal stays ignored across exec, and the callers ignore SIGPIPE before they
    // fork.
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever the test ignores
    if (chdir(settings.folder.c_str()) != 0) _exit(126);
    std::vector<char*> args = to_argv(argv);
    // No PATH search takes place, and a relative program path is resolved from the working folder
    // just entered.
    execv(args[0], args.data());
    _exit(127);
}

// An exit code is kept as it is, and a signal becomes 128 plus its number, as in a shell: SIGKILL,
// 9, gives 137.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

int wait_for(pid_t pid) {
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return decode_status(raw);
}

// Long enough for any run the tests start, even under the sanitizers on a
// busy machine; short enough that a hang ends well before ctest's timeout.
constexpr int SILENCE_LIMIT_MS = 60 * 1000;
const std::string SILENCE_NOTE = "\n[process_runner: no output for 60 s, so the child was killed]\n";

// Bytes read, 0 at the end of the output, or -1 after SILENCE_LIMIT_MS without any.
ssize_t read_within_silence_limit(int fd, char* buffer, size_t size) {
    pollfd ready{fd, POLLIN, 0};
    int count;
    // An interrupted wait starts again with the full limit.
    while ((count = poll(&ready, 1, SILENCE_LIMIT_MS)) < 0 && errno == EINTR) {
    }
    if (count <= 0) return -1;
    ssize_t n;
    while ((n = read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    // A read error counts as the end of the output, which leaves -1 to mean silence alone.
    return n < 0 ? 0 : n;
}

// Only kills: the child still has to be reaped by finish_process, and the note in the output tells
// the test why it ended.
void give_up_on(const RunningProcess& process, std::string& output) {
    kill(process.pid, SIGKILL);
    output += SILENCE_NOTE;
}

// These travel as the probe child's exit code, so they must stay distinct and within 0 to 255.
enum ProbeOutcome { REFUSED, CANNOT_GIVE_UP, EXECUTABLE_OUT_OF_REACH, FOLDER_OUT_OF_REACH, NOT_REFUSED };

int probe_unprivileged(const std::string& folder, const std::string& locked, const std::string& executable) {
    // Comes first, so that the checks after it run with the reduced rights.
    if (!give_up_permission_overrides()) return CANNOT_GIVE_UP;
    if (access(executable.c_str(), X_OK) != 0) return EXECUTABLE_OUT_OF_REACH;
    if (chdir(folder.c_str()) != 0) return FOLDER_OUT_OF_REACH;
    // The locked folder has mode 0555, so creating a file succeeds only if permissions do not bind
    // this user. The descriptor is left to the _exit that follows.
    const int fd = open((locked + "/file").c_str(), O_WRONLY | O_CREAT, 0644);
    return fd >= 0 ? NOT_REFUSED : REFUSED;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    // A child that exits without reading its input would otherwise kill the test with SIGPIPE; now
    // the write just fails. The setting stays for the whole test process.
    signal(SIGPIPE, SIG_IGN);
    const Pipe in = make_pipe(), out = make_pipe(), err = make_pipe();
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.close_stdin)
            close(STDIN_FILENO);
        else
            dup2(in.read_end, STDIN_FILENO);
        dup2(out.write_end, STDOUT_FILENO);
        // Merged streams share one pipe, which keeps their output in the order written. Copies
        // made by dup2 do not close on exec, unlike the pipe ends they come from.
        dup2(options.merge_streams ? out.write_end : err.write_end, STDERR_FILENO);
        exec_child(argv, {options.working_folder, options.unprivileged, options.data_limit_kb});
    }
    // The parent must drop its copies of the write ends, or its reads would never reach the end of
    // the output.
    close(in.read_end);
    close(out.write_end);
    close(err.write_end);
    // Standard input is small, so one write fits the pipe before the child reads.
    if (!options.stdin_text.empty()) {
        [[maybe_unused]] ssize_t written = write(in.write_end, options.stdin_text.data(), options.stdin_text.size());
    }
    // Gives the child the end of its input, even when there was no text.
    close(in.write_end);

    ProcessResult result;
    // Both streams are watched together: reading one to its end first could deadlock with a child
    // blocked on the other's full pipe.
    pollfd fds[2] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) continue;  // interrupted
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream no longer wakes the
                // loop.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    result.status = wait_for(pid);
    return result;
}

// Returns an empty string if the permissions bind the child, else the reason. A forked child does
// the probing, because the capabilities it gives up cannot be regained and the test itself must
// keep them.
std::string unprivileged_child_problem(const std::string& folder, const std::string& executable) {
    const std::string locked = folder + "/permission-probe";
    if (mkdir(locked.c_str(), 0555) != 0) return "cannot make " + locked + ": " + std::strerror(errno);
    const pid_t pid = fork();
    if (pid == 0) _exit(probe_unprivileged(folder, locked, executable));
    const int outcome = wait_for(pid);
    // The folder must be writable again before a file the probe managed to create can be removed
    // from it.
    chmod(locked.c_str(), 0755);
    std::error_code ignored;
    std::filesystem::remove_all(locked, ignored);
    switch (outcome) {
        case REFUSED:
            return "";
        case CANNOT_GIVE_UP:
            return "root cannot give up the capabilities that override file permissions here";
        case EXECUTABLE_OUT_OF_REACH:
            return "without the power to override file permissions, this user cannot run " + executable;
        case FOLDER_OUT_OF_REACH:
            return "without the power to override file permissions, this user cannot enter " + folder;
        case NOT_REFUSED:
            return "a read-only folder does not refuse this user in " + folder;
        default:
            return "the permission probe ended with status " + std::to_string(outcome);
    }
}

// Output and errors share one pipe of 4096 bytes, so a child that writes more than that blocks
// until the test reads. The caller owns both returned descriptors and the child, and hands them
// back through finish_process.
RunningProcess start_process(const std::vector<std::string>& argv, const std::string& working_folder,
                             bool unprivileged) {
    signal(SIGPIPE, SIG_IGN);
    const Pipe in = make_pipe(), out = make_pipe();
    // The smallest a pipe can be: one page.
    if (fcntl(out.read_end, F_SETPIPE_SZ, 4096) < 0) throw std::runtime_error("fcntl F_SETPIPE_SZ failed");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in.read_end, STDIN_FILENO);
        dup2(out.write_end, STDOUT_FILENO);
        dup2(out.write_end, STDERR_FILENO);
        exec_child(argv, {working_folder, unprivileged, 0});
    }
    close(in.read_end);
    close(out.write_end);
    return {pid, in.write_end, out.read_end};
}

// Reads one byte at a time so that nothing after the expected tail is taken; it stays in the pipe
// for the next call. The result lacks the tail if the output ended or fell silent first.
std::string read_until(RunningProcess& process, const std::string& expected_tail) {
    std::string output;
    char c;
    while (!output.ends_with(expected_tail)) {
        const ssize_t n = read_within_silence_limit(process.output_fd, &c, 1);
        if (n < 0) give_up_on(process, output);
        if (n != 1) break;
        output += c;
    }
    return output;
}

// WNOWAIT leaves the child to be reaped by finish_process. While it still runs, waitid also
// returns 0 but leaves si_pid at 0, hence the second test.
bool has_exited(const RunningProcess& process) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == process.pid;
}

// Leaves the stream open, so more text can follow; the child sees the end of its input at
// finish_process.
void write_stdin(RunningProcess& process, const std::string& text) {
    [[maybe_unused]] ssize_t written = write(process.stdin_fd, text.data(), text.size());
}

// The child's later writes meet a pipe without a reader. The -1 tells finish_process that there is
// nothing to drain.
void close_output(RunningProcess& process) {
    close(process.output_fd);
    process.output_fd = -1;
}

// Drains the output before waiting, since a child blocked on a full pipe would never exit.
// Standard input stays open meanwhile. What is left of the output is appended to rest.
int finish_process(RunningProcess& process, std::string& rest) {
    if (process.output_fd >= 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read_within_silence_limit(process.output_fd, buffer, sizeof buffer)) > 0)
            rest.append(buffer, static_cast<size_t>(n));
        if (n < 0) give_up_on(process, rest);
        close(process.output_fd);
        process.output_fd = -1;
    }
    close(process.stdin_fd);
    process.stdin_fd = -1;
    return wait_for(process.pid);
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nullrich-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + pattern);
    path = pattern;
}

// A test may have left the folder read-only, so the owner's rights are restored before removal.
// The error codes keep a failure from throwing out of the destructor.
TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
}

// Binary mode keeps line ends as they are. A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Standard error goes to the terminal in either case; standard output joins it or goes to
// /dev/null. Standard input is the test's own, and the exit status is dropped.
std::string run_on_a_terminal(const std::vector<std::string>& argv, const std::string& working_folder,
                              bool output_on_the_terminal) {
    int terminal = -1, child_end = -1;
    if (openpty(&terminal, &child_end, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(child_end, 2);
        dup2(output_on_the_terminal ? child_end : open("/dev/null", O_WRONLY), 1);
        if (chdir(working_folder.c_str()) != 0) _exit(126);
        std::vector<char*> arguments;
        for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
        arguments.push_back(nullptr);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    // With the parent's copy closed, the read below stops when the child's side is gone. Linux
    // reports that as an error, not as 0 bytes, and the loop ends on both.
    close(child_end);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(n));
    close(terminal);
    waitpid(pid, nullptr, 0);
    return shown;
}
