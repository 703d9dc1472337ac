#pragma once

// What the process sets up around the application object.
namespace TamselApp {

// Before the application object exists: the credential vault asks the user for nothing; unless a
// platform was chosen already, X11 (a Wayland session runs us through XWayland), or "offscreen" for
// the check mode, which needs no display; and the image reader's allocation limit.
void prepareProcess(bool checkMode = false);
// Hands the allocator's free pages, in every thread's heap, back to the system.
void returnFreedMemory();

// Right after the application object exists: style, names, icon and version. The organisation and
// application names decide the application-local data location. A test-services build also trusts
// the test CA here.
void applyApplicationIdentity();
// The part of it a core application object can take: names and version.
void applyApplicationNames();

// The interface is Chinese whatever the system locale: Qt's own zh_CN catalogues (qtbase and
// qtdeclarative), so standard buttons and dialogs read in Chinese too. Installed on the
// application object after the command line has been answered, whose texts stay English. Returns
// how many catalogues were loaded.
int installChineseTranslations();

} // namespace TamselApp
