// Runs an executable as a child process with a given standard input and
// working folder, and collects what it writes.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    std::string out;  // standard output, or both streams when merged
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
};

struct ProcessOptions {
    std::string working_folder = ".";
    std::string stdin_text;
    bool merge_streams = false;  // both streams into one pipe
    bool close_stdin = false;    // standard input closed instead of a pipe
    // Without the powers that let root ignore file permissions, so that a
    // read-only file or folder refuses the child as it refuses its owner.
    // Check unprivileged_child_problem() first.
    bool unprivileged = false;
    long data_limit_kb = 0;  // a limit on the child's heap and private memory, 0 for none
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// Why an unprivileged child could not run `executable` in `folder`, or would
// not be refused by a read-only folder there; "" when it can and would.
// A test that needs permissions to apply skips with this reason.
std::string unprivileged_child_problem(const std::string& folder, const std::string& executable);

// A child whose standard input stays open until the test writes to it. Its
// output pipe holds only 4 KiB, so the child cannot run far ahead of what the
// test has read: a test acts between passes without racing the child.
struct RunningProcess {
    int pid = -1;
    int stdin_fd = -1;
    int output_fd = -1;  // both streams
};

RunningProcess start_process(const std::vector<std::string>& argv, const std::string& working_folder,
                             bool unprivileged = false);
// Closes the test's end of the child's output, as `| head -c N` does.
void close_output(RunningProcess& process);
// Reads the merged output until it ends with `expected_tail` or the child
// closes it; returns everything read. After a minute with no output the child
// is killed, so a changed message fails the test instead of hanging it.
std::string read_until(RunningProcess& process, const std::string& expected_tail);
bool has_exited(const RunningProcess& process);
void write_stdin(RunningProcess& process, const std::string& text);
// Waits for the child, closes the pipes, returns the status as above, and
// appends whatever output was left to `rest`. A child silent for a minute
// with its input still open is killed (status 128 + 9).
int finish_process(RunningProcess& process, std::string& rest);

// A fresh empty folder under the temporary folder (TMPDIR when set), removed
// with everything in it at the end of its scope.
struct TempFolder {
    std::string path;
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// Runs `argv` in `working_folder` with standard error on a new terminal, and
// standard output on the same terminal or on /dev/null; returns what the
// terminal showed once the child closed it.
std::string run_on_a_terminal(const std::vector<std::string>& argv, const std::string& working_folder,
                              bool output_on_the_terminal);
