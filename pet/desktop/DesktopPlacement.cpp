/*
 * Stores one pet's window position, scale and visibility in a small JSON document, and fits a
 * window rectangle onto the available screens. The constructor loads the document or creates it
 * with defaults, and a document that fails a check leaves the defaults in memory. save() validates
 * a complete new set of values and passes it to write(), which changes the memory copy only once
 * the document is stored. constrain() uses none of that state; it works on its arguments alone.
 */
#include "DesktopPlacement.h"

#include "StoreChecks.h"

#include <QJsonValue>

#include <algorithm>
#include <limits>

namespace {

const StoreTexts kTexts{
    .directoryOrIdentity = QStringLiteral("桌宠位置目录或身份无效，农场仍可使用。"),
    .lockHeld = QStringLiteral("另一实例正在使用桌宠位置设置。"),
    .unreadable = QStringLiteral("桌宠位置无法读取，原文件已保留。"),
    .damagedOrMismatch = QStringLiteral("桌宠位置损坏或身份不符，原文件已保留。"),
    .notWritable = QStringLiteral("桌宠位置不可写，原文件已保留。"),
    .modifiedOutside = QStringLiteral("桌宠位置被外部修改，未覆盖。"),
    .saveFailed = QStringLiteral("桌宠位置保存失败，原文件已保留。"),
};
// Must stay below kTexts, because constants in one file are initialised from top to bottom and
// this one reads it.
const StoreDocumentLayout kLayout{
    .documentName = QStringLiteral("desktop-placement-v1.json"),
    .readLimit = DesktopPlacement::kReadLimit,
    .messages = kTexts.messages(),
};

// Centre coordinate of a span as the placement rules define it: (first + last) / 2, truncating
// toward zero, computed wide so that no rectangle can overflow it.
qint64 middle(int first, int last)
{
    // A span of 0 to 1919 gives 959, and -1920 to -1 gives -960.
    return (qint64(first) + qint64(last)) / 2;
}

} // namespace

DesktopPlacement::DesktopPlacement(const QString &directory, const QString &profileID, const QString &petInstanceID)
    : m_profileID(profileID)
    , m_petInstanceID(petInstanceID)
    , m_settings(defaults())
    , m_document(directory, kLayout)
{
    if (!isNonNilUuid(profileID) || !isNonNilUuid(petInstanceID) || directory.isEmpty()) {
        m_document.fail(kTexts.directoryOrIdentity);
        return;
    }
    switch (m_document.open()) {
    case StoreDocument::Opened::Failed:
        return;
    case StoreDocument::Opened::Existing: {
        const QJsonObject candidate = m_document.objectRead();
        const QJsonValue settingsValue = candidate.value(QStringLiteral("settings"));
        // A missing or non-object value becomes an empty object, which valid() then refuses by its
        // size.
        const QJsonObject settings = settingsValue.isObject() ? settingsValue.toObject() : QJsonObject();
        // Rebuilding the whole document from the settings and comparing it also catches a
        // different profile or pet ID, a different envelope and extra top-level fields.
        if (!valid(settings) || document(settings) != candidate) {
            m_document.fail(kTexts.damagedOrMismatch);
            return;
        }
        // Byte-for-byte: the file must be exactly the compact form of what it says.
        if (!m_document.accept(StoreDocument::compact(candidate)))
            return;
        // Taken over only after every check has passed; the earlier returns leave the defaults in
        // place.
        m_settings = settings;
        return;
    }
    case StoreDocument::Opened::Absent:
        m_document.markOpened();
        // The defaults are stored at once, with positioned false until the first successful save()
        // of a real position.
        write(m_settings);
        return;
    }
}

QJsonObject DesktopPlacement::defaults()
{
    return QJsonObject{
        {QStringLiteral("x"), 0},
        {QStringLiteral("y"), 0},
        {QStringLiteral("scale"), 100},
        {QStringLiteral("shown"), true},
        {QStringLiteral("positioned"), false},
    };
}

int DesktopPlacement::scale() const
{
    return m_settings.value(QStringLiteral("scale")).toInt(100);
}

QPoint DesktopPlacement::position() const
{
    return QPoint(m_settings.value(QStringLiteral("x")).toInt(), m_settings.value(QStringLiteral("y")).toInt());
}

bool DesktopPlacement::positioned() const
{
    return m_settings.value(QStringLiteral("positioned")).toBool();
}

bool DesktopPlacement::shown() const
{
    return m_settings.value(QStringLiteral("shown")).toBool(true);
}

bool DesktopPlacement::valid(const QJsonObject &settings)
{
    // Exactly five members, with all five names checked below, leaves no room for an unknown
    // field.
    if (settings.size() != 5)
        return false;
    return isIntegralInRange(settings.value(QStringLiteral("x")), -kCoordinateLimit, kCoordinateLimit)
        && isIntegralInRange(settings.value(QStringLiteral("y")), -kCoordinateLimit, kCoordinateLimit)
        && isIntegralInRange(settings.value(QStringLiteral("scale")), kMinScale, kMaxScale)
        && settings.value(QStringLiteral("shown")).isBool()
        && settings.value(QStringLiteral("positioned")).isBool();
}

QJsonObject DesktopPlacement::document(const QJsonObject &settings) const
{
    QJsonObject document = StoreDocument::envelope(1, QStringLiteral("device-local"), m_profileID, m_petInstanceID);
    document.insert(QStringLiteral("settings"), settings);
    return document;
}

bool DesktopPlacement::write(const QJsonObject &settings)
{
    if (!m_document.save(StoreDocument::compact(document(settings))))
        return false;
    m_settings = settings;
    return true;
}

bool DesktopPlacement::save(QPoint position, int scale, bool shown)
{
    if (!healthy())
        return false;
    const QJsonObject candidate{
        {QStringLiteral("x"), position.x()},
        {QStringLiteral("y"), position.y()},
        {QStringLiteral("positioned"), true},
        {QStringLiteral("scale"), scale},
        {QStringLiteral("shown"), shown},
    };
    // Values out of range are refused, not clamped, and the previous settings stay.
    if (!valid(candidate))
        return false;
    // Unchanged values count as success without touching the file.
    if (candidate == m_settings)
        return true;
    return write(candidate);
}

QRect DesktopPlacement::constrain(const QRect &window, const QList<QRect> &screens, bool center)
{
    const qint64 windowCx = middle(window.left(), window.right());
    const qint64 windowCy = middle(window.top(), window.bottom());

    const QRect *chosen = nullptr;
    // Starts below zero so that the first usable screen is taken even when the window overlaps
    // none.
    qint64 bestOverlap = -1;
    // Centres of int rectangles lie up to 2^32 apart per axis: their squared distance needs more
    // than 64 bits.
    using Wide = unsigned __int128;
    Wide bestDistance = ~Wide(0);
    for (const QRect &screen : screens) {
        if (screen.width() < 1 || screen.height() < 1)
            continue;
        const QRect common = screen.intersected(window);
        // Widened before multiplying, since the area of two int sides can exceed an int.
        const qint64 overlap = common.isEmpty() ? 0 : qint64(common.width()) * qint64(common.height());
        const qint64 dx = middle(screen.left(), screen.right()) - windowCx;
        const qint64 dy = middle(screen.top(), screen.bottom()) - windowCy;
        const Wide ax = Wide(dx < 0 ? -dx : dx);
        const Wide ay = Wide(dy < 0 ? -dy : dy);
        const Wide distance = ax * ax + ay * ay;
        // The largest overlap wins and the nearer centre breaks a tie. A window off every screen
        // overlaps each by 0, so the nearest screen is chosen; on a full tie the earlier one in
        // the list stays.
        if (overlap > bestOverlap || (overlap == bestOverlap && distance < bestDistance)) {
            chosen = &screen;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    // A null rectangle tells the caller that no screen had a usable size.
    if (!chosen)
        return QRect();

    const QRect &screen = *chosen;
    // Never wider than the screen, which also keeps the lower bound of the clamp below from
    // passing its upper bound.
    const int width = window.width() < 1 ? 1 : std::min(window.width(), screen.width());
    const int height = window.height() < 1 ? 1 : std::min(window.height(), screen.height());

    qint64 x = window.left();
    qint64 y = window.top();
    if (center) {
        // For a screen from 0 to 1919 and a width of 300, this gives 959 - 150 = 809.
        x = middle(screen.left(), screen.right()) - width / 2;
        y = middle(screen.top(), screen.bottom()) - height / 2;
    }
    // The upper bound is the last left edge at which the whole window fits: 1919 + 1 - 300 = 1620,
    // so a window at 1800 moves back to 1620. The sum is computed wide because right() + 1 could
    // overflow an int.
    x = std::clamp<qint64>(x, screen.left(), qint64(screen.right()) + 1 - width);
    y = std::clamp<qint64>(y, screen.top(), qint64(screen.bottom()) + 1 - height);
    return QRect(int(x), int(y), width, height);
}
