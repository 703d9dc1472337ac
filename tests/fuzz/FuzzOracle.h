#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken promise of the code under fuzzing: say which and abort, so the fuzzer keeps the input
// and the replay fails.
[[noreturn]] inline void oracleFailure(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "oracle: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

inline void expect(bool condition, const char *what, const QString &detail = QString())
{
    if (!condition)
        oracleFailure(what, detail);
}
