#include "ClipboardBackend.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>

namespace {

// Formats whose presence means the text must not be kept: a password manager's mark, copied
// files (a file manager's list, or a bare URI list that Qt would also offer as text), and the
// markers other programs use for concealed, transient or generated content.
bool markedAsSkipped(const QStringList &formats)
{
    for (const QString &format : formats) {
        if (format == QLatin1String("x-kde-passwordManagerHint") || format == QLatin1String("text/uri-list")
            || format == QLatin1String("x-special/gnome-copied-files")
            || format.startsWith(QLatin1String("org.nspasteboard.")))
            return true;
    }
    return false;
}

// Over QClipboard in mode Clipboard. X11 has no change counter, so the backend keeps its own,
// moved by every change Qt reports. Reading the counter costs nothing; reading another program's
// formats and text is a blocking round trip, which the history makes only after the counter moved.
class SystemClipboard final : public ClipboardBackend {
public:
    explicit SystemClipboard(QClipboard *clipboard)
        : m_clipboard(clipboard)
    {
        QObject::connect(m_clipboard, &QClipboard::dataChanged, &m_context, [this] { ++m_changes; });
    }

    std::optional<qint64> changeCount() override { return m_changes; }

    ClipboardRead readText(qint64 expectedChangeCount, int maximumLength) override
    {
        if (m_changes != expectedChangeCount)
            return {};
        const QMimeData *data = m_clipboard->mimeData(QClipboard::Clipboard);
        // The formats come before hasText(): Qt offers a bare URI list as text too.
        if (!data || markedAsSkipped(data->formats()) || !data->hasText())
            return { ClipboardRead::Skipped, {} };
        QString text = data->text();
        if (m_changes != expectedChangeCount || text.size() > maximumLength)
            return {};
        return { ClipboardRead::Read, std::move(text) };
    }

    bool writeText(const QString &text) override
    {
        m_clipboard->setText(text, QClipboard::Clipboard);
        // Owned by this process now, so this reads back the local copy without a round trip.
        const QMimeData *data = m_clipboard->mimeData(QClipboard::Clipboard);
        return data && data->hasText() && data->text() == text;
    }

private:
    QClipboard *m_clipboard;
    QObject m_context; // ends the counter's connection with the backend
    qint64 m_changes = 0;
};

} // namespace

std::unique_ptr<ClipboardBackend> makeClipboardBackend()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return std::make_unique<SystemClipboard>(QGuiApplication::clipboard());
}
