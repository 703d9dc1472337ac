#pragma once

#include <QString>
#include <QStringList>

// The layout of an updatable installation R: R/releases/<version>-<build>/ holds each release (bin/
// and Resources/, as `cmake --install --prefix` makes them) and R/current is a relative link to
// the running one, "releases/<version>-<build>". Users start R/current/bin/tamsel.
namespace TamselSoftware {

class ReleaseSwitch {
public:
    explicit ReleaseSwitch(QString root) : m_root(std::move(root)) {}

    // The release name "current" points at, or empty when it is not a link into releases/.
    QString currentRelease() const;
    QStringList releases() const;

    // Copies the staged tree to releases/<name>.incoming (files and directories synced), then
    // renames it into place. Throws std::runtime_error. An earlier copy of that name replaces
    // nothing while "current" points at it (refused); otherwise it is removed first.
    void addRelease(const QString &stagedTree, const QString &name) const;
    // Points "current" at releases/<name> with one rename of a new link over it, then syncs R.
    void switchTo(const QString &name) const;
    // The same, but only while "current" names releases/<from>: false, with "current" left alone,
    // once it names anything else. The new link is this process's own (not "current.new", which
    // install.sh and the installer use), "current" is looked at right before one exchange, and the
    // link the exchange took out is looked at too: a switch that landed in between is given back.
    // Throws std::runtime_error.
    bool switchFrom(const QString &from, const QString &name) const;
    // Removes releases/<name> (not following links inside it) and syncs releases/; a missing one is
    // fine. Throws std::runtime_error, and refuses the release "current" points at.
    void removeRelease(const QString &name) const;
    // Removes every release but keep (current and one previous), and any ".incoming" leftovers.
    void prune(const QStringList &keep) const;

    QString root() const { return m_root; }
    QString releasePath(const QString &name) const { return m_root + QStringLiteral("/releases/") + name; }

    // "<version>-<build>" with a plain version and build; false for anything that could name a path.
    static bool validReleaseName(const QString &name);

private:
    QString m_root;
};

} // namespace TamselSoftware
