// Owns the clipboard (with --selection the middle-click selection) as a Qt program does, with the
// text given or the contents of a file (--file PATH), marked by a password manager with
// --password-hint, until another program takes it or it is ended. Prints "owned" once the text is
// offered, and "asked TARGET" whenever a program asks for it on X11 (for its formats or the
// text), before Qt answers.
#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

void say(const QByteArray &line)
{
    std::puts(line.constData());
    std::fflush(stdout);
}

class RequestWatch final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if (type != "xcb_generic_event_t" || (event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
            return false;
        xcb_connection_t *connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        const xcb_atom_t target = reinterpret_cast<const xcb_selection_request_event_t *>(event)->target;
        xcb_get_atom_name_reply_t *name =
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, target), nullptr);
        say("asked " + (name ? QByteArray(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name)) : QByteArray()));
        std::free(name);
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    RequestWatch requests;
    app.installNativeEventFilter(&requests);
    QStringList arguments = app.arguments().mid(1);
    const QClipboard::Mode mode =
        arguments.removeAll(QStringLiteral("--selection")) > 0 ? QClipboard::Selection : QClipboard::Clipboard;
    auto *data = new QMimeData;
    if (arguments.removeAll(QStringLiteral("--password-hint")) > 0)
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    if (arguments.size() == 2 && arguments.first() == QLatin1String("--file")) {
        QFile file(arguments.last());
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        data->setText(QString::fromUtf8(file.readAll()));
    } else {
        data->setText(arguments.isEmpty() ? QStringLiteral("correct horse battery staple") : arguments.first());
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data, mode);
    const auto owns = [clipboard, mode] {
        return mode == QClipboard::Selection ? clipboard->ownsSelection() : clipboard->ownsClipboard();
    };
    if (!owns())
        return 1;
    QObject::connect(clipboard, &QClipboard::changed, &app, [owns] {
        if (!owns())
            QCoreApplication::quit();
    });
    say("owned");
    return app.exec();
}
