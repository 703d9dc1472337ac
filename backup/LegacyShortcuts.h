#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The configuration files of earlier Tamsel releases ("旧配置"): a native schema-1 configuration,
// or a package holding one ("backup") or a share fragment ("share"). The parser turns one into
// the shortcut backup document the shortcut store appends, or into one message. Everything
// else in the file is checked for shape and dropped. A file is taken whole or not at all.
namespace LegacyShortcuts {

inline constexpr qint64 maxBytes = 8388608;
inline constexpr int maxLevel = 64;

struct ParseResult {
    QJsonObject payload; // {"schemaVersion", "items", "groups"} on success; empty on failure
    QString format;      // the source label reached; empty when size or JSON already failed
    QString error;       // empty on success
};

// Pure and never throws: every failure becomes error.
ParseResult parse(const QByteArray &bytes) noexcept;

// The structure scan behind the JSON step, for bytes that already parse as JSON: no member
// name twice in one object (after resolving escapes), no value deeper than maxLevel. Linear.
bool structureAccepted(const QByteArray &bytes);

// Every message parse can give, in the order of its checks (E1..E25).
const QStringList &errorTexts();

} // namespace LegacyShortcuts
