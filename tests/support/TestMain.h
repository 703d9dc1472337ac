#pragma once

// The tests of one area are built into one program, `tamsel_tests_<area>`, each test in a
// namespace of its own with the main function it was written with. The program runs the test
// its first argument names, with the remaining arguments, exactly as that test's own program
// would have run; ctest names the test on every command line (cmake/TamselTesting.cmake).
namespace TestSupport {

using TestEntry = int (*)(int argc, char **argv);

// Made once per test at start-up by the generated sources of the area's program.
struct TestRegistration {
    TestRegistration(const char *name, TestEntry entry);
};

} // namespace TestSupport
