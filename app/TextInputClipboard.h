#pragma once

class QObject;

namespace TamselApp {

// Qt Quick's text inputs (text fields and areas, editable spin boxes) each ask the clipboard at
// every change whether it now holds text, to tell whether they could paste. On X11 that question
// goes to whichever program owns the clipboard and waits for its answer on the GUI thread, up to
// 5 s for each input in turn, and an answer that never came is asked for again at the next: an
// owner that is hung, stopped or busy would freeze the pet and every window for as long as it
// owns the clipboard. Nothing here shows whether an input could paste, so the inputs are kept
// from asking: at each change, every text input of the application's windows is first told
// nothing more of the clipboard's changes. A paste the user asks for still reads the clipboard
// as Qt does, and may wait for its owner.
//
// Call before the first text input exists (before the interface loads): the clipboard's
// listeners are called in the order they connected, and this one must come first. It acts for as
// long as `context` lives.
void keepTextInputsFromAskingTheClipboard(QObject *context);

} // namespace TamselApp
