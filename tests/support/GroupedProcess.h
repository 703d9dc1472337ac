#pragma once

#include <QProcess>

namespace TestSupport {

// A QProcess whose program runs in a process group of its own, with everything it starts: strace
// and the program it traces, a script and what it runs. QProcess::kill() reaches only the program
// it started, and strace, killed, lets go of the program it traces, which runs on untraced. end()
// kills the whole group and waits until none of it runs; the destructor does the same, so a test
// that fails halfway leaves nothing running either. The group is made by the child-process
// modifier: a test that sets one of its own must call ::setpgid(0, 0) there too.
class GroupedProcess : public QProcess {
public:
    explicit GroupedProcess(QObject *parent = nullptr);
    ~GroupedProcess() override;
    GroupedProcess(const GroupedProcess &) = delete;
    GroupedProcess &operator=(const GroupedProcess &) = delete;

    // Sends the signal to every process of the group still running. SIGTERM lets a traced program
    // quit as it would alone: strace keeps it from itself, passes it on, and ends with the program.
    void signalGroup(int signal);
    // Kills every process of the group and waits until none of them runs any more.
    void end();

private:
    qint64 group() const;

    qint64 m_group = 0;
};

// Runs program under strace, which kills it with SIGKILL at its first rename, as a kill at that
// moment would; true once it has ended so. Needs strace.
bool runKilledAtRename(const QString &program, const QStringList &arguments);

} // namespace TestSupport
