#include "TestMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// The test a process runs, passed on to the processes it starts. A test that starts its own
// program again as a child (applicationFilePath() with its own child options) then reaches the
// same test's main without having to know that it shares its program with others.
constexpr const char *kRunningTest = "TAMSEL_RUNNING_TEST";

// Qt Test ends with the number of failures, so a run that skipped a check would pass. Such a run
// ends with this status instead, which ctest reports as a skip (SKIP_RETURN_CODE) and the test
// command fails on.
constexpr int kSkipped = 77;

std::map<std::string, TestEntry> &registry()
{
    static std::map<std::string, TestEntry> tests;
    return tests;
}

// Whether the arguments choose Qt Test's output themselves (a file, a format): then it is theirs.
bool choosesOutput(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-o", "-txt", "-csv", "-xml", "-lightxml", "-junitxml", "-xunitxml", "-teamcity", "-tap"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

bool logSaysSkipped(int log)
{
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    off_t at = 0;
    while ((got = ::pread(log, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, std::size_t(got));
        at += got;
    }
    return text.find("\nSKIP   : ") != std::string::npos;
}

// Runs the test with its usual output on standard output and a copy of it in memory (a file only
// this process holds, so a crash leaves nothing behind), where a skip is looked for.
int runTellingSkips(TestEntry entry, int argc, char **argv)
{
    const int log = choosesOutput(argc, argv) ? -1 : ::memfd_create("tamsel-test-log", MFD_CLOEXEC);
    if (log < 0)
        return entry(argc, argv);
    static char toFile[] = "-o", toOutput[] = "-o", plainOutput[] = "-,txt";
    std::string copy = "/proc/self/fd/" + std::to_string(log) + ",txt";
    std::vector<char *> arguments(argv, argv + argc);
    arguments.insert(arguments.end(), {toFile, copy.data(), toOutput, plainOutput, nullptr});
    int status = entry(argc + 4, arguments.data());
    if (status == kSkipped)
        status = 1; // as many failures: not to be taken for a skip
    else if (status == 0 && logSaysSkipped(log))
        status = kSkipped;
    ::close(log);
    return status;
}

} // namespace

TestRegistration::TestRegistration(const char *name, TestEntry entry)
{
    registry().emplace(name, entry);
}

} // namespace TestSupport

int main(int argc, char **argv)
{
    const auto &tests = TestSupport::registry();
    if (argc > 1) {
        if (const auto found = tests.find(argv[1]); found != tests.end()) {
            ::setenv(TestSupport::kRunningTest, argv[1], 1);
            // The test sees its program's path and its own arguments, as it would alone (and the
            // output options that tell its skips).
            argv[1] = argv[0];
            return TestSupport::runTellingSkips(found->second, argc - 1, argv + 1);
        }
    }
    if (const char *running = std::getenv(TestSupport::kRunningTest)) {
        if (const auto found = tests.find(running); found != tests.end())
            return found->second(argc, argv);
    }
    std::fprintf(stderr, "usage: %s <test> [arguments of the test]\ntests:\n", argv[0]);
    for (const auto &[name, entry] : tests)
        std::fprintf(stderr, "  %s\n", name.c_str());
    return 2;
}
