#include "process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::vector<char*> to_argv(const std::vector<std::string>& argv) {
    std::vector<char*> result;
    for (const std::string& arg : argv) result.push_back(const_cast<char*>(arg.c_str()));
    result.push_back(nullptr);
    return result;
}

void make_pipe(int fds[2]) {
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
}

constexpr uid_t NOBODY = 65534;

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& folder, bool unprivileged) {
    if (unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(125);
    }
    signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever the test ignores
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> args = to_argv(argv);
    execv(args[0], args.data());
    _exit(127);
}

int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

void drain(int fd, std::string& into) {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<size_t>(n));
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2], err_pipe[2];
    make_pipe(in_pipe);
    make_pipe(out_pipe);
    make_pipe(err_pipe);
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.close_stdin)
            close(0);
        else
            dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(options.merge_streams ? out_pipe[1] : err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (options.address_space_kb > 0) {
            const rlimit limit{static_cast<rlim_t>(options.address_space_kb) * 1024,
                               static_cast<rlim_t>(options.address_space_kb) * 1024};
            setrlimit(RLIMIT_AS, &limit);
        }
        exec_child(argv, options.working_folder, options.unprivileged);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Standard input is small, so one write fits the pipe before the child reads.
    if (!options.stdin_text.empty()) {
        [[maybe_unused]] ssize_t written = write(in_pipe[1], options.stdin_text.data(), options.stdin_text.size());
    }
    close(in_pipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    result.status = decode_status(raw);
    return result;
}

RunningProcess start_process(const std::vector<std::string>& argv, const std::string& working_folder,
                             bool unprivileged) {
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2];
    make_pipe(in_pipe);
    make_pipe(out_pipe);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
        exec_child(argv, working_folder, unprivileged);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    return {pid, in_pipe[1], out_pipe[0]};
}

std::string read_until(RunningProcess& process, const std::string& expected_tail) {
    std::string output;
    char c;
    while (!output.ends_with(expected_tail) && read(process.output_fd, &c, 1) == 1) output += c;
    return output;
}

bool has_exited(const RunningProcess& process) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == process.pid;
}

void write_stdin(RunningProcess& process, const std::string& text) {
    [[maybe_unused]] ssize_t written = write(process.stdin_fd, text.data(), text.size());
}

void close_output(RunningProcess& process) {
    close(process.output_fd);
    process.output_fd = -1;
}

int finish_process(RunningProcess& process, std::string& rest) {
    if (process.output_fd >= 0) {
        drain(process.output_fd, rest);
        close(process.output_fd);
    }
    close(process.stdin_fd);
    int raw = 0;
    waitpid(process.pid, &raw, 0);
    return decode_status(raw);
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nullrich-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

void TempFolder::share() const {
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::all);
    for (const auto& entry : fs::directory_iterator(path))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
