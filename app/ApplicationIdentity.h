#pragma once

// What the process sets up around the application object.
namespace TamselApp {

// Before the application object exists: the credential vault asks the user for nothing, the X11
// platform unless one was chosen already (a Wayland session runs us through XWayland), and the
// image reader's allocation limit.
void prepareProcess();

// Right after the application object exists: style, names, icon and version. The organisation and
// application names decide the application-local data location. A test-services build also trusts
// the test CA here.
void applyApplicationIdentity();

} // namespace TamselApp
