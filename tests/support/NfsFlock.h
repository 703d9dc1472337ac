#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTest>

namespace TestSupport {

// Makes the processes started with this environment lock files as on an NFS mount: the preloaded
// library NFS_FLOCK_PRELOAD (tests/support/nfs_flock.cpp) refuses an exclusive flock of a
// descriptor open only for reading, a directory's too, with EBADF. The sanitizer runtime wants to
// come first among the loaded libraries; the preload replaces nothing it intercepts, so it may
// come before it.
inline void followNfsFlockRule(QProcessEnvironment &environment)
{
    const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
    environment.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty() ? QStringLiteral(NFS_FLOCK_PRELOAD)
                                                                        : QStringLiteral(NFS_FLOCK_PRELOAD ":") + preload);
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? asan : asan + QLatin1Char(':'))
                                                           + QStringLiteral("verify_asan_link_order=0"));
}

// The rows of a case run once with the local flock and once under NFS's rule: a column "nfs".
inline void addFlockRuleRows()
{
    QTest::addColumn<bool>("nfs");
    QTest::newRow("local flock") << false;
    QTest::newRow("flock as on NFS") << true;
}

} // namespace TestSupport
