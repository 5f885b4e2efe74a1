// nullrich-batch's outputs as a process: what a path leads to is written,
// not the link in front of it; outputs that collide are refused before any
// work; permissions hold; an interrupted run leaves no temporary file. And
// the publishing step itself, in this process: all outputs or none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "output_file.h"
#include "process_runner.h"

using namespace nullrich;

namespace {

namespace fs = std::filesystem;

const std::string BATCH = NULLRICH_BATCH_EXE;
// The numbers agree with one another, so a run that gets as far as reading this data has no cause
// to refuse it. The sample sizes 12 + 8 + 10 + 10 and the species counts 15 + 20 + 5 both come to
// 40, and the group sizes 2 + 2 cover the four samples. Results therefore have six columns,
// SAMPLE_1 to SAMPLE_4 and GROUP_1 to GROUP_2.
const std::string FOUR_SAMPLES = "samples 4\n12 8 10 10\ngroups 2\n2 2\nspecies\nalpha 15\nbeta 20\ngamma 5\n";
// Text that no run would produce, so a target that still holds it was left alone and one that
// differs from it was replaced.
const std::string PREVIOUS = "previous results\n";

// A folder of its own for a test, with data.txt ready in it. Children run inside the folder, so
// their arguments and the messages they print can use bare names, while the test process itself
// must go through at() to reach the same files.
struct Scratch {
    TempFolder folder;
    Scratch() { write_file(folder / "data.txt", FOUR_SAMPLES); }
    std::string at(const std::string& name) const { return folder / name; }
    // Runs nullrich-batch with `arguments`, or any program named first.
    ProcessResult run(std::vector<std::string> arguments, bool unprivileged = false) const {
        // The first argument decides what is run, so the list must not be empty. {"-s", "7",
        // "data.txt"} gets BATCH put in front, while {"/bin/sh", "-c", ...} from in_shell is run
        // as it stands.
        if (!arguments.front().starts_with('/')) arguments.insert(arguments.begin(), BATCH);
        ProcessOptions options;
        options.working_folder = folder.path;
        options.unprivileged = unprivileged;
        return run_process(arguments, options);
    }
    // Temporary files, and the previous files kept while publishing.
    std::vector<std::string> partial_files() const {
        std::vector<std::string> found;
        // The search goes into subfolders because a temporary file may lie beside the target of a
        // link, as in store/, rather than beside the link. The iterator does not follow links to
        // folders by default, so lnk2 in the collision tests is not walked a second time.
        for (const auto& entry : fs::recursive_directory_iterator(folder.path)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".partial-") != std::string::npos || name.find(".previous-") != std::string::npos)
                found.push_back(entry.path().string());
        }
        return found;
    }
};

// The rows of seed 7, 50 passes, as standard output gets them.
std::string rows_of_seed_7() {
    // Serves as the reference that tests writing to files and pipes compare with. This relies on a
    // fixed seed giving the same rows in every run, wherever they are sent. The status is checked
    // with EXPECT because ASSERT needs a function that returns void.
    Scratch scratch;
    const ProcessResult result = scratch.run({"-s", "7", "-n", "50", "data.txt"});
    EXPECT_EQ(result.status, 0);
    return result.out;
}

// Permission bits without the file type. stat follows links, so a link's path gives the mode of
// the file it leads to.
mode_t mode_of(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// A link is written through: the file it leads to gets the results, the
// link stays, and a dangling link creates the file it names.
TEST(Outputs, LinksAreWrittenThrough) {
    const std::string rows = rows_of_seed_7();
    Scratch scratch;
    fs::create_directory(scratch.at("store"));
    write_file(scratch.at("store/real.txt"), PREVIOUS);
    // The text of a relative link is resolved from the folder holding the link, so these links
    // work whatever the current folder is. link-to-link.txt takes two steps, first to link.txt and
    // then to store/real.txt.
    fs::create_symlink("store/real.txt", scratch.at("link.txt"));
    fs::create_symlink("store/new.txt", scratch.at("dangling.txt"));
    fs::create_symlink("link.txt", scratch.at("link-to-link.txt"));
    for (const std::string link : {"link.txt", "dangling.txt", "link-to-link.txt"}) {
        SCOPED_TRACE(link);
        const ProcessResult result = scratch.run({"-s", "7", "-n", "50", "-o", link, "data.txt"});
        EXPECT_EQ(result.status, 0);
        // The whole of standard error is compared, so a stray warning fails the test as surely as
        // a wrong status does.
        EXPECT_EQ(result.err, "seed: 7\nmethod: shuffle\n");
        EXPECT_TRUE(fs::is_symlink(scratch.at(link)));
        // Compared inside EXPECT_TRUE so that a mismatch does not print both sets of 50 rows,
        // which EXPECT_EQ would do.
        EXPECT_TRUE(read_file(scratch.at(link)) == rows);
    }
    // The run must not have rewritten the link with another path, such as an absolute one, though
    // that would still lead to the same file.
    EXPECT_EQ(fs::read_symlink(scratch.at("link.txt")), "store/real.txt");
    EXPECT_TRUE(read_file(scratch.at("store/new.txt")) == rows);
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
}

// A pipe is written into, not replaced by a file, whether named or reached
// through a link.
TEST(Outputs, PipesAreWrittenDirectly) {
    const std::string rows = rows_of_seed_7();
    Scratch scratch;
    ASSERT_EQ(mkfifo(scratch.at("pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", scratch.at("pipe-link"));
    for (const std::string name : {"pipe", "pipe-link"}) {
        SCOPED_TRACE(name);
        // Open before the run, so that the run's open does not wait and a
        // run that replaced the pipe would leave this end empty, not hung.
        const int reader = open(scratch.at("pipe").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const ProcessResult result = scratch.run({"-s", "7", "-n", "50", "-o", name, "data.txt"});
        std::string received;
        char buffer[4096];
        // The pipe is drained after the child has ended, so the rows must fit in the pipe's own
        // buffer; 50 short rows do, but with far more passes the child would block on a full pipe
        // and run would not return. With the writer gone, read returns 0 once the pipe is empty
        // and the loop stops.
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
        close(reader);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(received == rows);
        // symlink_status looks at the name itself, so a link put in the pipe's place would not
        // pass for a pipe.
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(scratch.at("pipe"))));
    }
}

// A link the test makes to /dev/fd/1 reaches the child's own standard
// output, a pipe or a file in the test's folder: the link is never replaced,
// and nothing outside the folder is written.
TEST(Outputs, LinkToStandardOutputWritesStandardOutput) {
    // The link made below needs /dev/fd to lead to the descriptors of the process that opens it,
    // which on Linux goes through /proc/self/fd.
    if (!fs::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd here";
    const std::string rows = rows_of_seed_7();
    Scratch scratch;
    fs::create_symlink("/dev/fd/1", scratch.at("stdout-link"));
    // /dev/fd/1 is resolved by whichever process opens it, so the child finds its own standard
    // output there and not that of the test.
    const ProcessResult to_pipe = scratch.run({"-s", "7", "-n", "50", "-o", "stdout-link", "data.txt"});
    EXPECT_EQ(to_pipe.status, 0) << to_pipe.err;
    EXPECT_TRUE(to_pipe.out == rows);
    // Standard output a regular file, as `> captured.txt` makes it.
    const ProcessResult to_file =
        scratch.run({"/bin/sh", "-c", "exec \"$0\" -s 7 -n 50 -o stdout-link data.txt > captured.txt", BATCH});
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_TRUE(read_file(scratch.at("captured.txt")) == rows);
    // Checked after both runs, because a regular file behind the link is the case in which a
    // rename could have taken the link's place.
    EXPECT_TRUE(fs::is_symlink(scratch.at("stdout-link")));
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
}

TEST(Outputs, ReplacedFileKeepsItsMode) {
    Scratch scratch;
    write_file(scratch.at("out.txt"), PREVIOUS);
    fs::create_directory(scratch.at("store"));
    write_file(scratch.at("store/real.txt"), PREVIOUS);
    fs::create_symlink("store/real.txt", scratch.at("link.txt"));
    // Both modes differ from the 0644 that a new file commonly gets under a umask of 022, so a
    // replacement that forgot to copy the mode would show. chmod sets them exactly, since the
    // umask does not apply to it.
    ASSERT_EQ(chmod(scratch.at("out.txt").c_str(), 0604), 0);
    ASSERT_EQ(chmod(scratch.at("store/real.txt").c_str(), 0640), 0);
    // One run replaces both files, one named directly and one through a link, so the mode has to
    // be carried over for the results and for the summary.
    const ProcessResult result =
        scratch.run({"-s", "7", "-n", "50", "-o", "out.txt", "--summary", "link.txt", "data.txt"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(read_file(scratch.at("out.txt")), PREVIOUS);
    EXPECT_TRUE(read_file(scratch.at("store/real.txt")).starts_with("column,size,mean"));
    EXPECT_EQ(mode_of(scratch.at("out.txt")), 0604u);
    EXPECT_EQ(mode_of(scratch.at("store/real.txt")), 0640u);
}

// An existing output the user may not write is refused before any work,
// though the folder would let a rename replace it.
TEST(Outputs, WriteProtectedFileIsRefused) {
    Scratch scratch;
    write_file(scratch.at("ro.txt"), PREVIOUS);
    fs::create_symlink("ro.txt", scratch.at("ro-link.txt"));
    ASSERT_EQ(chmod(scratch.at("ro.txt").c_str(), 0444), 0);
    // The superuser may write to a file of mode 0444, which would make the refusal impossible to
    // see. The child therefore runs without privileges, and where that cannot be arranged the test
    // is skipped with the reason.
    if (std::string problem = unprivileged_child_problem(scratch.folder.path, BATCH); !problem.empty())
        GTEST_SKIP() << problem;
    for (const std::string name : {"ro.txt", "ro-link.txt"}) {
        SCOPED_TRACE(name);
        // The output that can be created comes first and the protected one second, so the refusal
        // arrives when new.txt has already been accepted. That lets the check on new.txt below
        // show that one bad output holds back the other.
        const ProcessResult result =
            scratch.run({"-s", "1", "-n", "50", "-o", "new.txt", "--summary", name, "data.txt"}, true);
        // When the output is named through a link, the message shows both the link and where it
        // leads, so the user can tell which file lacks the permission.
        const std::string shown = name == "ro.txt" ? "ro.txt" : "ro-link.txt -> ro.txt";
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "seed: 1\nmethod: shuffle\nnullrich-batch: " + shown + ": cannot write: Permission denied\n");
        EXPECT_EQ(read_file(scratch.at("ro.txt")), PREVIOUS);
        EXPECT_EQ(mode_of(scratch.at("ro.txt")), 0444u);
        EXPECT_FALSE(fs::exists(scratch.at("new.txt"))) << "nothing is published when one output is refused";
    }
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
}

// One command line that must be refused. The arguments go to Scratch::run unchanged, and message
// is the expected text without the program's name in front or the newline at the end, both of
// which the test adds.
struct CollisionCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

// GoogleTest finds this by argument type when it describes a failing case; without it the
// parameter would be shown as raw bytes.
void PrintTo(const CollisionCase& c, std::ostream* os) {
    *os << c.name;
}

class Collisions : public testing::TestWithParam<CollisionCase> {};

// Refused with status 2 before the data is read; no file changes or appears.
TEST_P(Collisions, RefusedBeforeAnyWork) {
    Scratch scratch;
    // Holds valid data, so that a collision which went unnoticed would let the run go ahead and
    // change a file, not fail for some other reason.
    write_file(scratch.at("same.txt"), FOUR_SAMPLES);
    write_file(scratch.at("dup.txt"), PREVIOUS);
    fs::create_symlink("same.txt", scratch.at("same-link.txt"));
    fs::create_symlink("/dev/fd/1", scratch.at("stdout-link"));
    fs::create_directories(scratch.at("adir/deeper"));
    // Makes lnk2/.. mean adir, the parent of the folder the link leads to. lnk2/../x.txt is
    // therefore adir/x.txt, whereas striking out "lnk2/.." as text would give x.txt in the scratch
    // folder and miss the collision.
    fs::create_symlink("adir/deeper", scratch.at("lnk2"));
    const std::vector<std::string> before = {read_file(scratch.at("same.txt")), read_file(scratch.at("dup.txt"))};
    const ProcessResult result = scratch.run(GetParam().arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "nullrich-batch: " + GetParam().message + "\n");
    // Standard output must stay empty too, as the cases that send results there are refused before
    // even the header is written.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(scratch.at("same.txt")), before[0]);
    EXPECT_EQ(read_file(scratch.at("dup.txt")), before[1]);
    EXPECT_FALSE(fs::exists(scratch.at("new.txt")));
    EXPECT_FALSE(fs::exists(scratch.at("adir/x.txt")));
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
}

// Runs nullrich-batch through the shell, for its redirections: `exec "$0"`
// then `command`.
std::vector<std::string> in_shell(const std::string& command) {
    // The argument after the command text becomes the shell's $0, so the program's path needs no
    // quoting of its own. exec puts the program in the shell's place, so the status seen by the
    // test is the program's.
    return {"/bin/sh", "-c", "exec \"$0\" " + command, BATCH};
}

// The cases cover a file reached by the same name, by another spelling, through a link and through
// a redirected standard input, for files that exist and files still to be created. Where no -o is
// given the results go to standard output, which is why --summary - alone already collides. Case
// names become part of the test names, so they must be unique and keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Outputs, Collisions,
    testing::Values(
        CollisionCase{"results_on_data",
                      {"-s", "1", "-o", "same.txt", "same.txt"},
                      "--output same.txt and DATA same.txt are the same file; writing it would replace the data"},
        CollisionCase{"summary_on_data",
                      {"-s", "1", "--summary", "same.txt", "same.txt"},
                      "--summary same.txt and DATA same.txt are the same file; writing it would replace the data"},
        CollisionCase{"results_on_data_through_a_link",
                      {"-s", "1", "-o", "same-link.txt", "same.txt"},
                      "--output same-link.txt and DATA same.txt are the same file; writing it would replace the data"},
        CollisionCase{"two_outputs_on_one_file",
                      {"-s", "1", "-o", "dup.txt", "--summary", "dup.txt", "same.txt"},
                      "--output dup.txt and --summary dup.txt are the same file; give each output its own file"},
        CollisionCase{"two_outputs_on_one_new_file",
                      {"-s", "1", "-o", "new.txt", "--summary", "./new.txt", "same.txt"},
                      "--output new.txt and --summary ./new.txt are the same file; give each output its own file"},
        CollisionCase{"two_outputs_on_standard_output",
                      {"-s", "1", "--summary", "-", "same.txt"},
                      "--output - and --summary - both write to standard output; send one of them to a file"},
        CollisionCase{"standard_output_through_a_link",
                      {"-s", "1", "-o", "stdout-link", "--summary", "-", "same.txt"},
                      "--output stdout-link and --summary - both write to standard output; send one of them to a "
                      "file"},
        CollisionCase{"results_on_data_from_standard_input", in_shell("-s 1 -o same.txt - < same.txt"),
                      "--output same.txt and DATA - (standard input) are the same file; writing it would replace "
                      "the data"},
        CollisionCase{"report_on_data_from_standard_input", in_shell("-s 1 --report same.txt - < same.txt"),
                      "--report same.txt and DATA - (standard input) are the same file; writing it would replace "
                      "the data"},
        CollisionCase{"report_on_groups_from_standard_input",
                      in_shell("-s 1 --groups - --report dup.txt same.txt < dup.txt"),
                      "--report dup.txt and --groups - (standard input) are the same file; writing it would "
                      "replace the data"},
        CollisionCase{"results_on_groups_file",
                      {"-s", "1", "-o", "dup.txt", "--groups", "dup.txt", "same.txt"},
                      "--output dup.txt and --groups dup.txt are the same file; writing it would replace the data"},
        CollisionCase{"new_file_through_a_link_and_its_real_parent",
                      {"-s", "1", "-o", "adir/x.txt", "--summary", "lnk2/../x.txt", "same.txt"},
                      "--output adir/x.txt and --summary lnk2/../x.txt are the same file; give each output its own "
                      "file"}),
    [](const testing::TestParamInfo<CollisionCase>& info) { return std::string(info.param.name); });

// Waits for a temporary file to appear, with a deadline that only a broken
// run reaches.
bool partial_file_appears(const Scratch& scratch, const RunningProcess& process) {
    // A steady clock keeps the wait at 60 seconds even if the system time is changed. The loop
    // also ends when the child exits, so a run that fails at once is reported as false without
    // waiting out the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !has_exited(process)) {
        if (!scratch.partial_files().empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class Interrupted : public testing::TestWithParam<int> {};

// The temporary files go, the previous output stays, and the process ends by
// the signal itself.
TEST_P(Interrupted, LeavesNoTemporaryFile) {
    const int signal_number = GetParam();
    struct sigaction current {};
    // With no new action given, sigaction only reports the present one. An ignored signal stays
    // ignored across exec, so the child would not be ended by it and the test could not conclude
    // anything.
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN)
        GTEST_SKIP() << strsignal(signal_number) << " is ignored by this test process, so by the child too";
    Scratch scratch;
    write_file(scratch.at("out.txt"), PREVIOUS);
    // 1e12 passes lie just within the limit of 2^40, about 1.0995e12, so the count is accepted,
    // yet the run is far too long to finish before the signal arrives. Two outputs are named so
    // that one replaces a file and the other is new.
    RunningProcess process =
        start_process({BATCH, "-q", "-s", "1", "-n", "1e12", "-o", "out.txt", "--summary", "summary.csv", "data.txt"},
                      scratch.folder.path);
    const bool started = partial_file_appears(scratch, process);
    // If no temporary file was seen, the signal under test would prove nothing, so the child is
    // killed outright to keep finish_process from waiting for a run that takes very long.
    kill(process.pid, started ? signal_number : SIGKILL);
    std::string console;
    const int status = finish_process(process, console);
    // Asserted after the child has been waited for, since returning from the test earlier would
    // leave it running.
    ASSERT_TRUE(started) << console;
    // A process ended by a signal is reported as 128 plus the signal's number, so SIGTERM, which
    // is 15, gives 143.
    EXPECT_EQ(status, 128 + signal_number);
    EXPECT_EQ(console, "seed: 1\nmethod: shuffle\n");
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
    EXPECT_EQ(read_file(scratch.at("out.txt")), PREVIOUS);
    EXPECT_FALSE(fs::exists(scratch.at("summary.csv")));
}

// Every signal whose default ends the process, but SIGKILL and those of a
// crash (SIGQUIT, which dumps core, is left out to keep cores away).
INSTANTIATE_TEST_SUITE_P(Outputs, Interrupted,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                         SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX),
                         [](const testing::TestParamInfo<int>& info) {
                             const char* name = sigabbrev_np(info.param);
                             // sigabbrev_np knows no short names for real-time signals and returns
                             // null for them, so these are named by their distance from SIGRTMIN,
                             // which itself becomes RTMIN_0.
                             return name != nullptr ? std::string(name)
                                                    : "RTMIN_" + std::to_string(info.param - SIGRTMIN);
                         });

// A reader that goes away (`| head`) ends the run by SIGPIPE; the summary's
// temporary file goes with it.
TEST(Outputs, ClosedStandardOutputLeavesNoTemporaryFile) {
    Scratch scratch;
    RunningProcess process = start_process(
        {BATCH, "-q", "-s", "1", "-n", "1e12", "--summary", "summary.csv", "data.txt"}, scratch.folder.path);
    const bool started = partial_file_appears(scratch, process);
    // The end of the header line shows that output has begun. Closing the reading end after that
    // makes a later write of rows raise SIGPIPE in the child.
    read_until(process, "GROUP_2 \n");
    close_output(process);
    // Without a temporary file the run is in an unknown state and may go on for its full 1e12
    // passes, so it is ended here before being waited for.
    if (!started) kill(process.pid, SIGKILL);
    std::string rest;
    const int status = finish_process(process, rest);
    ASSERT_TRUE(started);
    // SIGPIPE is 13, so the status is 141; an ordinary exit after a write error would give a
    // different one.
    EXPECT_EQ(status, 128 + SIGPIPE);
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(scratch.at("summary.csv")));
}

// One command line with some standard streams closed, and what must come of it. An empty
// summary_start asks for the absence of summary.csv, not for an empty file.
struct ClosedStreamCase {
    const char* name;
    std::string command;  // after `exec nullrich-batch`, for the shell
    int status;
    std::string err;
    std::string summary_start;  // of summary.csv, "" when it must not exist
};

void PrintTo(const ClosedStreamCase& c, std::ostream* os) {
    *os << c.name;
}

class ClosedStreams : public testing::TestWithParam<ClosedStreamCase> {};

// A closed standard stream is taken by no output: /dev/null stands in for
// it, and an input that would come from a closed standard input is refused
// by name.
TEST_P(ClosedStreams, NoOutputTakesTheirPlace) {
    Scratch scratch;
    write_file(scratch.at("groups.csv"), "site,group\n");
    const ProcessResult result = scratch.run(in_shell(GetParam().command));
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, GetParam().err);
    // Empty in all of the cases: either the run has no standard output to write to, or it is
    // refused before it has any rows.
    EXPECT_EQ(result.out, "");
    if (GetParam().summary_start.empty())
        EXPECT_FALSE(fs::exists(scratch.at("summary.csv")));
    else
        EXPECT_TRUE(read_file(scratch.at("summary.csv")).starts_with(GetParam().summary_start))
            << read_file(scratch.at("summary.csv"));
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ClosedStreams,
    testing::Values(ClosedStreamCase{"standard_output", "-q -s 1 -n 3 --summary summary.csv data.txt >&-", 0,
                                     "seed: 1\nmethod: shuffle\n",
                                     "column,size,mean,sd,min,q025,median,q975,max,expected,expected_sd\nSAMPLE_1,"},
                    ClosedStreamCase{"standard_output_and_error",
                                     "-q -s 1 -n 3 -o - --summary summary.csv data.txt >&- 2>&-", 0, "",
                                     "column,size,mean,sd,min,q025,median,q975,max,expected,expected_sd\nSAMPLE_1,"},
                    ClosedStreamCase{"standard_input_as_data", "-q -s 1 -n 3 --summary summary.csv - <&-", 1,
                                     "nullrich-batch: DATA -: standard input is closed; nothing to read\n", ""},
                    ClosedStreamCase{"standard_input_as_groups", "-q -s 1 -n 3 --groups - data.txt <&-", 1,
                                     "nullrich-batch: --groups -: standard input is closed; nothing to read\n", ""}),
    [](const testing::TestParamInfo<ClosedStreamCase>& info) { return std::string(info.param.name); });

// Names as long as the folder allows still get a temporary name beside them,
// whether the file is new or replaced; multibyte characters are not split.
TEST(Outputs, LongestNamesAreWritten) {
    const std::string rows = rows_of_seed_7();
    Scratch scratch;
    std::string accented;
    while (accented.size() + 2 <= 254) accented += "\xC3\xA9";  // é
    // The loop stops at 254 bytes, 127 characters of two bytes, and this makes 255, the longest
    // name common Linux file systems take. Characters start at even offsets, so shortening the
    // name to an odd number of bytes would cut one in half.
    accented += "x";
    // Even the 250-byte name is too long to have a suffix added, as ".partial-" by itself is nine
    // bytes and would bring it to 259. The temporary name has to be made from a shortened one.
    const std::vector<std::string> names = {std::string(250, 'r'), std::string(255, 'n'), accented};
    // The first and third names exist beforehand and are replaced, while the second, of 255 bytes,
    // is created new.
    write_file(scratch.at(names[0]), PREVIOUS);
    write_file(scratch.at(names[2]), PREVIOUS);
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        const ProcessResult result = scratch.run({"-s", "7", "-n", "50", "-o", name, "data.txt"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "seed: 7\nmethod: shuffle\n");
        EXPECT_TRUE(read_file(scratch.at(name)) == rows);
    }
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
}

// The publishing step in this process, with a rename made to fail: every
// output is in place, or every target is as it was.
std::set<std::string> announced;
bool announce_path(const char* path) {
    // insert reports whether the name was new, so announcing a name that is still held returns
    // false.
    return announced.insert(path).second;
}
void forget_path(const char* path) {
    announced.erase(path);
}

// One way for publishing to fail at its second output. break_second is a plain function pointer,
// so the lambdas that fill it cannot capture anything and must work through the OutputFile they
// are given.
struct FailedPublishCase {
    const char* name;
    bool first_exists;  // a.txt before the run
    void (*break_second)(OutputFile& second);
    std::string reason;  // after "b.txt: "
};

void PrintTo(const FailedPublishCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedPublish : public testing::TestWithParam<FailedPublishCase> {};

TEST_P(FailedPublish, PutsBackWhatWasReplaced) {
    Scratch scratch;
    if (GetParam().first_exists) write_file(scratch.at("a.txt"), PREVIOUS);
    write_file(scratch.at("b.txt"), "previous b\n");
    announced.clear();
    {
        // The set ends with this block, so the checks after it see the folder and the announced
        // names once its destructor has run as well.
        OutputSet set;
        // Set before the outputs are opened, so that names created while opening are announced too
        // and the final check covers them.
        set.watch = {announce_path, forget_path};
        ASSERT_EQ(open_outputs({{"--output", scratch.at("a.txt")}, {"--summary", scratch.at("b.txt")}}, set), "");
        ASSERT_EQ(write_output(set.files[0], "new a\n"), "");
        ASSERT_EQ(write_output(set.files[1], "new b\n"), "");
        // The damage is done after both outputs are written and just before publishing, so opening
        // and writing succeed and the failure falls on the second rename. By then a.txt may
        // already be in place and has to be undone.
        GetParam().break_second(set.files[1]);
        EXPECT_EQ(publish_outputs(set), scratch.at("b.txt") + ": " + GetParam().reason);
    }
    if (GetParam().first_exists)
        EXPECT_EQ(read_file(scratch.at("a.txt")), PREVIOUS);
    else
        EXPECT_FALSE(fs::exists(scratch.at("a.txt")));
    // In one case the test itself turned b.txt into a folder, which has no earlier text to
    // compare. In the others the previous file must still be there.
    if (fs::is_regular_file(scratch.at("b.txt"))) {
        EXPECT_EQ(read_file(scratch.at("b.txt")), "previous b\n");
    }
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
    EXPECT_EQ(announced, std::set<std::string>{}) << "every name announced is gone";
}

// Renaming a file onto a folder fails with "Is a directory", and renaming a temporary file that
// has been removed fails with "No such file or directory". The last two cases break the second
// output in the same way and differ in whether a.txt existed, which decides between restoring it
// and removing it.
INSTANTIATE_TEST_SUITE_P(Outputs, FailedPublish,
                         testing::Values(FailedPublishCase{"second_target_became_a_folder", true,
                                                           [](OutputFile& second) {
                                                               fs::remove(second.target_path);
                                                               fs::create_directory(second.target_path);
                                                               write_file(second.target_path + "/inside", "x");
                                                           },
                                                           "cannot rename into place: Is a directory"},
                                         FailedPublishCase{"second_temporary_removed", true,
                                                           [](OutputFile& second) { fs::remove(second.write_path); },
                                                           "cannot rename into place: No such file or directory"},
                                         FailedPublishCase{"first_target_new", false,
                                                           [](OutputFile& second) { fs::remove(second.write_path); },
                                                           "cannot rename into place: No such file or directory"}),
                         [](const testing::TestParamInfo<FailedPublishCase>& info) {
                             return std::string(info.param.name);
                         });

// Covers a target that exists and one that does not in the same set. The set is still alive during
// the checks, so the kept previous file and the announced names must have been cleared by
// publish_outputs itself, not by the set's destructor.
TEST(Outputs, PublishReplacesEveryTargetAndKeepsNoPreviousFile) {
    Scratch scratch;
    write_file(scratch.at("a.txt"), PREVIOUS);
    announced.clear();
    OutputSet set;
    set.watch = {announce_path, forget_path};
    ASSERT_EQ(open_outputs({{"--output", scratch.at("a.txt")}, {"--summary", scratch.at("b.txt")}}, set), "");
    ASSERT_EQ(write_output(set.files[0], "new a\n"), "");
    ASSERT_EQ(write_output(set.files[1], "new b\n"), "");
    ASSERT_EQ(publish_outputs(set), "");
    EXPECT_EQ(read_file(scratch.at("a.txt")), "new a\n");
    EXPECT_EQ(read_file(scratch.at("b.txt")), "new b\n");
    EXPECT_EQ(scratch.partial_files(), std::vector<std::string>{});
    EXPECT_EQ(announced, std::set<std::string>{});
}

// One command line with its exact status and standard error. A row count of 0 would mean a header
// alone, which is why having no output at all needs the separate value -1.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string err;
    int rows;  // lines of standard output after the header, -1 for none at all
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, StatusMessageAndRows) {
    Scratch scratch;
    const ProcessResult result = scratch.run(GetParam().arguments);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, GetParam().err);
    if (GetParam().rows < 0)
        EXPECT_EQ(result.out, "");
    else
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), GetParam().rows + 1);
}

// Follows errors about an option's value that cannot be read. The refusal of zero passes without
// --exact comes without it.
const std::string HELP_HINT = "\nRun with --help for more information.\n";

// Limits are tried at their edges. The seed 2147483648 is one above the largest 32-bit value while
// -2147483648 is accepted, and 1099511627777 is 2^40 + 1. A pass count may be written with a point
// as long as it comes out whole: 2.5e2 is 250, but 2.5 is refused. The name of 256 bytes is one
// longer than a folder usually takes.
INSTANTIATE_TEST_SUITE_P(
    Outputs, CommandLine,
    testing::Values(
        CommandLineCase{"seed_beyond_32_bits",
                        {"-s", "2147483648", "data.txt"},
                        2,
                        "--seed: expected a whole number from -2147483648 to 2147483647, got 2147483648" + HELP_HINT,
                        -1},
        CommandLineCase{
            "lowest_seed", {"-s", "-2147483648", "-n", "3", "data.txt"}, 0, "seed: -2147483648\nmethod: shuffle\n", 3},
        CommandLineCase{
            "passes_with_an_exponent", {"-s", "1", "-n", "1e3", "data.txt"}, 0, "seed: 1\nmethod: shuffle\n", 1000},
        CommandLineCase{"passes_with_a_point_and_an_exponent",
                        {"-s", "1", "-n", "2.5e2", "data.txt"},
                        0,
                        "seed: 1\nmethod: shuffle\n",
                        250},
        CommandLineCase{
            "zero_passes_without_exact",
            {"-n", "0", "data.txt"},
            2,
            "nullrich-batch: --passes 0 draws nothing: give --exact for the exact null distribution alone\n",
            -1},
        CommandLineCase{"fraction_of_a_pass",
                        {"-n", "2.5", "data.txt"},
                        2,
                        "--passes: expected a whole number from 0 to 2^40, got 2.5" + HELP_HINT,
                        -1},
        // Refused when the outputs are opened, before the passes, not at the rename.
        CommandLineCase{"name_longer_than_the_folder_takes",
                        {"-s", "1", "-n", "3", "-o", std::string(256, 'x'), "data.txt"},
                        1,
                        "seed: 1\nmethod: shuffle\nnullrich-batch: " + std::string(256, 'x') +
                            ": cannot create: File name too long\n",
                        -1},
        CommandLineCase{"passes_beyond_2_to_the_40",
                        {"-n", "1099511627777", "data.txt"},
                        2,
                        "--passes: expected a whole number from 0 to 2^40, got 1099511627777" + HELP_HINT,
                        -1}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// The version is spelled out here, so this text has to change together with the program's version.
TEST(Outputs, Version) {
    Scratch scratch;
    const ProcessResult result = scratch.run({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "nullrich-batch 0.2.0\n");
}

// Runs nullrich-batch with standard error, and standard output too if asked,
// on one terminal; returns what the terminal showed.
std::string run_on_terminal(std::vector<std::string> arguments, bool results_on_terminal) {
    // The folder belongs to this call, so callers can examine what the terminal showed but not the
    // files the run wrote.
    Scratch scratch;
    arguments.insert(arguments.begin(), BATCH);
    return run_on_a_terminal(arguments, scratch.folder.path, results_on_terminal);
}

TEST(Outputs, ProgressBarShowsTimeLeftAsClockTime) {
    // The results go to a file and standard error to the terminal, which is the arrangement in
    // which the bar is drawn.
    const std::string shown = run_on_terminal({"-s", "9", "-n", "20000", "-o", "out.txt", "data.txt"}, false);
    EXPECT_NE(shown.find("20000/20000 passes"), std::string::npos) << shown;
    // The finished bar must show no time left. The pattern in the next check is wider and also
    // takes dashes in place of the digits.
    EXPECT_NE(shown.find(" passes/s  0:00:00 left"), std::string::npos) << shown;
    EXPECT_TRUE(std::regex_search(shown, std::regex(" passes/s  (\\d+:\\d\\d:\\d\\d|-:--:--) left"))) << shown;
    // Rules out a time given as a bare count of seconds, such as "12 s left".
    EXPECT_EQ(shown.find(" s left"), std::string::npos) << shown;
}

// The exact distribution has its bar before the passes', with its share
// done and its own time left.
TEST(Outputs, ExactDistributionHasAProgressBarOfItsOwn) {
    const std::string shown = run_on_terminal({"-s", "9", "-n", "200", "--exact", "-o", "out.txt", "data.txt"}, false);
    EXPECT_NE(shown.find("[==============================] exact distribution 100%  0:00:00 left"), std::string::npos)
        << shown;
    // Compares where each completed bar first appears in the terminal's text, so the exact
    // distribution has to reach 100% before the passes reach their total.
    EXPECT_LT(shown.find("exact distribution 100%"), shown.find("200/200 passes")) << shown;
}

TEST(Outputs, NoProgressBarAmongResultsOnTheSameTerminal) {
    // Here standard output shares the terminal with standard error, so a bar would be mixed in
    // with the rows.
    const std::string shown = run_on_terminal({"-s", "9", "-n", "200", "data.txt"}, true);
    // The terminal turns each newline into a carriage return and a newline, hence \r\n here though
    // the program writes \n. The space before the line end belongs to the header, which puts one
    // after each column name.
    EXPECT_TRUE(
        shown.starts_with("seed: 9\r\nmethod: shuffle\r\nSAMPLE_1 SAMPLE_2 SAMPLE_3 SAMPLE_4 GROUP_1 GROUP_2 \r\n"))
        << shown;
    EXPECT_EQ(shown.find("passes/s"), std::string::npos) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 203);  // seed, method, header, 200 rows
}

}  // namespace
