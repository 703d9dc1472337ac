#pragma once

// How long a test waits on something it does not drive itself (a real process, server or window)
// before it calls that a hang. These are limits, never measurements: a sanitizer build on a machine
// loaded several times over takes a minute or more for what a quiet one does in seconds, so a test
// that judges speed must count events or read the process's own progress instead.
namespace TestSupport {

// Work on a thread of the test's own process (an atlas decode, a media player loading a sound).
constexpr int kWorkerLimitMs = 60'000;

// A helper program (openssl, a local fake service, an X tool) finishing its small job or saying
// it is ready.
constexpr int kHelperLimitMs = 120'000;

// The whole application starting: its window showing, its test driver answering, its files settled.
constexpr int kStartLimitMs = 240'000;

// Less than the 25 s a blocking D-Bus call waits for an answer before it gives up: a step that
// takes this long waited on a service that does not answer, however slow the machine.
constexpr int kDBusWaitMs = 20'000;

} // namespace TestSupport
