// nullrich-batch publishing its outputs while something else happens: a
// signal sent to the process (with the pass threads still alive, and with
// hard links refused), and a second run writing the same outputs. Each case
// checks the all-or-nothing rule: every output old, or every output new,
// none lost, nothing left beside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "process_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string BATCH = NULLRICH_BATCH_EXE;
const std::string SHIM = NULLRICH_PUBLISH_SHIM;
const std::string TABLE = ",a,b,c,d\nsite_1,3,0,2,1\nsite_2,0,4,1,0\nsite_3,5,1,0,2\n";
const std::vector<std::string> OUTPUTS = {"rows.txt", "summary.csv", "report.csv"};

std::vector<std::string> run_arguments(int seed, const std::string& passes = "2000") {
    return {BATCH, "-q",       "-j",        "2",           "-s",       std::to_string(seed), "-n",      passes,
            "-o",  "rows.txt", "--summary", "summary.csv", "--report", "report.csv",         "data.csv"};
}

// Starts nullrich-batch in `folder`, its streams on /dev/null, with the shim
// preloaded when `rename_ms` is positive.
pid_t start_batch(const std::vector<std::string>& arguments, const std::string& folder, int rename_ms,
                  bool refuse_link) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null_device = open("/dev/null", O_RDWR);
    dup2(null_device, STDIN_FILENO);
    dup2(null_device, STDOUT_FILENO);
    dup2(null_device, STDERR_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(127);
    if (rename_ms > 0) {
        setenv("LD_PRELOAD", SHIM.c_str(), 1);
        setenv("NULLRICH_SHIM_RENAME_MS", std::to_string(rename_ms).c_str(), 1);
        if (refuse_link) setenv("NULLRICH_SHIM_REFUSE_LINK", "1", 1);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

int wait_status(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

size_t count_containing(const std::string& folder, const std::string& mark) {
    size_t count = 0;
    for (const std::string& name : names_in(folder)) count += name.find(mark) != std::string::npos;
    return count;
}

// Waits until `count` files with `mark` in their name are in the folder, or
// the process has ended; a deadline only a broken run reaches.
bool files_appear(const std::string& folder, const std::string& mark, size_t count, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_containing(folder, mark) >= count) return true;
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

struct Outputs {
    std::vector<std::string> texts;
    bool operator==(const Outputs&) const = default;
};

Outputs outputs_in(const TempFolder& folder) {
    Outputs outputs;
    for (const std::string& name : OUTPUTS)
        outputs.texts.push_back(fs::exists(folder / name) ? read_file(folder / name) : "(missing)");
    return outputs;
}

Outputs old_outputs() {
    Outputs outputs;
    for (const std::string& name : OUTPUTS) outputs.texts.push_back("old " + name + "\n");
    return outputs;
}

// What a run of `seed` writes when nothing disturbs it.
Outputs new_outputs(int seed) {
    TempFolder folder;
    write_file(folder / "data.csv", TABLE);
    EXPECT_EQ(wait_status(start_batch(run_arguments(seed), folder.path, 0, false)), 0);
    return outputs_in(folder);
}

void prepare(const TempFolder& folder) {
    write_file(folder / "data.csv", TABLE);
    for (const std::string& name : OUTPUTS) write_file(folder / name, "old " + name + "\n");
}

const std::set<std::string> EXPECTED_NAMES = {"data.csv", "rows.txt", "summary.csv", "report.csv"};

bool sanitized() {
#ifdef NULLRICH_SANITIZE
    return true;
#else
    return false;
#endif
}

struct SignalCase {
    const char* name;
    bool refuse_link;   // the replaced files are moved aside, not linked
    size_t kept_files;  // the signal comes once this many previous files exist
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

class SignalWhilePublishing : public testing::TestWithParam<SignalCase> {};

// SIGTERM while the outputs are renamed into place, each rename slowed: the
// run's helper thread is idle but alive, so it is there to take the signal.
TEST_P(SignalWhilePublishing, AllOldOrAllNew) {
    if (sanitized()) GTEST_SKIP() << "the sanitizers' runtime must come before a preloaded library";
    const Outputs after = new_outputs(1);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        TempFolder folder;
        prepare(folder);
        const pid_t pid = start_batch(run_arguments(1), folder.path, 150, GetParam().refuse_link);
        const bool publishing = files_appear(folder.path, ".previous-", GetParam().kept_files, pid);
        kill(pid, publishing ? SIGTERM : SIGKILL);
        const int status = wait_status(pid);
        ASSERT_TRUE(publishing) << "status " << status;
        // Ended by the signal, unless it came as the run was ending anyway.
        EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
        const Outputs found = outputs_in(folder);
        EXPECT_TRUE(found == old_outputs() || found == after)
            << found.texts[0].substr(0, 40) << " | " << found.texts[1].substr(0, 40) << " | "
            << found.texts[2].substr(0, 40);
        EXPECT_EQ(names_in(folder.path), EXPECTED_NAMES);
    }
}

INSTANTIATE_TEST_SUITE_P(Publish, SignalWhilePublishing,
                         testing::Values(SignalCase{"linked_first", false, 1}, SignalCase{"linked_last", false, 3},
                                         SignalCase{"moved_aside_first", true, 1},
                                         SignalCase{"moved_aside_second", true, 2},
                                         SignalCase{"moved_aside_last", true, 3}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

std::string refusal(int seed) {
    return "seed: " + std::to_string(seed) +
           "\nmethod: shuffle\nnullrich-batch: rows.txt: another run is writing it (rows.txt.nullrich-lock is "
           "locked); wait for that run to end, or write elsewhere\n";
}

ProcessResult run_in(const TempFolder& folder, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.working_folder = folder.path;
    return run_process(arguments, options);
}

// A second run writing the same outputs is refused while the first runs its
// passes and while it publishes; the first run's outputs come out whole, and
// once it has ended (by a signal too) the outputs are free again.
TEST(Publish, SecondRunOnTheSameOutputsIsRefused) {
    const Outputs first = new_outputs(1), second = new_outputs(2);
    {
        TempFolder folder;
        prepare(folder);
        const pid_t pid = start_batch(run_arguments(1, "1e12"), folder.path, 0, false);
        const bool running = files_appear(folder.path, ".partial-", OUTPUTS.size(), pid);
        const ProcessResult refused = run_in(folder, run_arguments(2));
        kill(pid, running ? SIGTERM : SIGKILL);
        EXPECT_EQ(wait_status(pid), 128 + SIGTERM);
        ASSERT_TRUE(running);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, refusal(2));
        EXPECT_TRUE(outputs_in(folder) == old_outputs());
        EXPECT_EQ(names_in(folder.path), EXPECTED_NAMES) << "the signal removed the lock files too";
        const ProcessResult after = run_in(folder, run_arguments(2));
        EXPECT_EQ(after.status, 0) << after.err;
        EXPECT_TRUE(outputs_in(folder) == second);
    }
    if (sanitized()) GTEST_SKIP() << "the sanitizers' runtime must come before a preloaded library";
    TempFolder folder;
    prepare(folder);
    const pid_t pid = start_batch(run_arguments(1), folder.path, 300, false);
    const bool publishing = files_appear(folder.path, ".previous-", 1, pid);
    const ProcessResult refused = run_in(folder, run_arguments(2));
    EXPECT_EQ(wait_status(pid), 0);
    ASSERT_TRUE(publishing);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, refusal(2));
    EXPECT_TRUE(outputs_in(folder) == first);
    EXPECT_EQ(names_in(folder.path), EXPECTED_NAMES);
}

}  // namespace
