#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A fresh temporary directory whose path is canonical, so it passes every link-free check.
class TempRoot {
public:
    TempRoot();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_path; }
    QString filePath(const QString &relative) const { return m_path + QLatin1Char('/') + relative; }

    // Writes bytes to a file below the root (creating parents) and returns its path.
    QString write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace TestSupport
