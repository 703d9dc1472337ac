#include "TestMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace TestSupport {

namespace {

// The test a process runs, passed on to the processes it starts. A test that starts its own
// program again as a child (applicationFilePath() with its own child options) then reaches the
// same test's main without having to know that it shares its program with others.
constexpr const char *kRunningTest = "TAMSEL_RUNNING_TEST";

std::map<std::string, TestEntry> &registry()
{
    static std::map<std::string, TestEntry> tests;
    return tests;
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
            // The test sees its program's path and its own arguments, as it would alone.
            argv[1] = argv[0];
            return found->second(argc - 1, argv + 1);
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
