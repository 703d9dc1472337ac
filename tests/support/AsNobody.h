#pragma once

#include <QProcess>

#include <grp.h>
#include <unistd.h>

namespace TestSupport {

// The exit code of a child that could not become nobody.
inline constexpr int kCannotBecomeNobody = 97;

// Makes `process` run as nobody (user and group 65534, no supplementary groups), for a test run
// as root that needs a user without root's rights. A child that cannot switch exits with
// kCannotBecomeNobody before it runs anything.
inline void startAsNobody(QProcess &process)
{
    process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(kCannotBecomeNobody);
    });
}

} // namespace TestSupport
