#pragma once

#include <QDir>
#include <QTemporaryDir>

// Puts the data, configuration and cache locations of this process, and of the processes it
// starts, below one temporary directory, so an in-process shell keeps its data there and nowhere
// else. Made before the application object; the directory goes with it.
class TemporaryHome {
public:
    TemporaryHome() : m_root(QDir(m_dir.path()).canonicalPath())
    {
        const std::pair<const char *, const char *> locations[] = {
            {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}};
        for (const auto &[variable, sub] : locations) {
            const QString path = m_root + QLatin1Char('/') + QLatin1String(sub);
            QDir().mkpath(path);
            qputenv(variable, QFile::encodeName(path));
        }
    }

    QString root() const { return m_root; }

private:
    QTemporaryDir m_dir;
    QString m_root;
};
