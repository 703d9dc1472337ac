/*
 * Reports the alpha-input policy as JSON and passes on the end of a mouse capture, without
 * touching the native window. State sits in Private and is read by summary, which detach hands to
 * InputDiagnostics as a last record. Separately, eventFilter turns hide and close events into the
 * captureEnded callback. Detaching happens once, at the latest in the destructor.
 */
#include "WindowAlphaInput.h"

#include "InputDiagnostics.h"

#include <QEvent>
#include <QJsonValue>
#include <QPointer>
#include <QQuickWindow>

// No native step runs here, so the style flags and counters keep these initial values, and summary
// reports them as they stand.
struct WindowAlphaInput::Private {
    // Not owned. It may be null, but otherwise must live until detach has run, which can be as
    // late as this object's destructor.
    InputDiagnostics *diagnostics = nullptr;
    QPointer<QQuickWindow> window;
    bool detached = false;
    bool styleRestored = false;
    bool preShowLayered = false;
    bool layeredStyleVerified = false;
    bool inputTransparent = false;
    bool noActivateStyle = false;
    bool rasterSurfaceVerified = false;
    bool softwareBackendVerified = false;
    int alphaBufferBits = 0;
    quint64 flushedFrames = 0;
    quint64 styleChecks = 0;
    quint64 noActivateMessages = 0;
    quint64 captureEndedMessages = 0;
    QString error;
};

WindowAlphaInput::WindowAlphaInput(InputDiagnostics *diagnostics, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->diagnostics = diagnostics;
}

// Defined here because unique_ptr needs the complete Private type to delete it.
WindowAlphaInput::~WindowAlphaInput()
{
    if (!d->detached)
        detach();
}

// Click-through is the pet window controller's cursor poll over the native input shape; this
// object has nothing to install per window.
void WindowAlphaInput::attach(QQuickWindow *)
{
}

void WindowAlphaInput::inspectStyle()
{
}

void WindowAlphaInput::frameFlushed()
{
}

void WindowAlphaInput::detach()
{
    if (d->detached)
        return;
    // Set before summary() is called, so the recorded JSON already says detached. It is not reset,
    // so later calls record nothing.
    d->detached = true;
    d->window.clear();
    if (d->diagnostics)
        d->diagnostics->record("alphaInput.detached", summary(), true);
}

// Can be called before or after detach. Counters are cast to double, JSON's number type, which is
// exact up to 2^53. An empty error becomes null, so readers can tell "no error" from a text.
QJsonObject WindowAlphaInput::summary() const
{
    return QJsonObject{
        {QStringLiteral("strategy"),
         QStringLiteral("macOS keeps prior AppKit cursor/alpha input policy; Windows layered alpha is not active")},
        {QStringLiteral("windowsPixelAlpha"), false},
        {QStringLiteral("noNativeRegionCalls"), true},
        {QStringLiteral("noCursorInputGate"), false},
        {QStringLiteral("nativeCallScope"), QStringLiteral("application call sites only; Qt internals are not intercepted")},
        {QStringLiteral("cursorPollingScope"),
         QStringLiteral("input policy only; optional diagnostics may read cursor position but never change input style")},
        {QStringLiteral("preShowLayered"), d->preShowLayered},
        {QStringLiteral("layeredStyleVerified"), d->layeredStyleVerified},
        {QStringLiteral("inputTransparent"), d->inputTransparent},
        {QStringLiteral("noActivateStyle"), d->noActivateStyle},
        {QStringLiteral("rasterSurfaceVerified"), d->rasterSurfaceVerified},
        {QStringLiteral("alphaBufferBits"), d->alphaBufferBits},
        {QStringLiteral("softwareBackendVerified"), d->softwareBackendVerified},
        {QStringLiteral("flushedFrames"), double(d->flushedFrames)},
        {QStringLiteral("styleChecks"), double(d->styleChecks)},
        {QStringLiteral("frameCounterMeaning"),
         QStringLiteral("Qt frameSwapped signals after software backing-store flush; not successful ULW API calls or "
                        "compositor-presented frames; inspect stderr and real desktop")},
        {QStringLiteral("noActivateMessages"), double(d->noActivateMessages)},
        {QStringLiteral("captureEndedMessages"), double(d->captureEndedMessages)},
        {QStringLiteral("detached"), d->detached},
        {QStringLiteral("styleRestored"), d->styleRestored},
        {QStringLiteral("physicalInputAcceptance"),
         QStringLiteral("not established by these counters; requires real cross-application input and compositor review")},
        {QStringLiteral("error"), d->error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(d->error)},
    };
}

// Works only once the caller installs this object as an event filter, since attach does not.
// Closing a visible window can bring both a close and a hide event, so captureEnded must bear
// being called twice. Returning false lets the event go on to its target.
bool WindowAlphaInput::eventFilter(QObject *, QEvent *event)
{
    if ((event->type() == QEvent::Hide || event->type() == QEvent::Close) && captureEnded)
        captureEnded();
    return false;
}

// False for every message, so the caller carries on with its normal handling.
bool WindowAlphaInput::nativeMessage(void *, quint32, quint64, qint64)
{
    return false;
}
