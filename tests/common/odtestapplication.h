#pragma once

#include "odtestenvironment.h"

#include <QObject>

#include <functional>
#include <memory>

// Runs the QtTest object that makeTest builds inside a private environment,
// with the application object made as the program makes it (organisation
// and application names first), so code that asks ODApplication::instance()
// for the user id runs as it does in the program. With `initialise`, init()
// runs too and the core objects exist, the window object hosting an empty
// scene (odUseEmptyRootDocument). Returns qExec's result.
// For tests of the application object that init() it: the window object then
// hosts an empty scene, since the main window's own would answer the signals
// these tests raise (a quit request quits at once when nobody is signed in).
// Call before init(); false when the scene file could not be written.
bool odUseEmptyRootDocument(const ODTestEnvironment& environment);

int odExecWithApplication(int argc, char** argv,
                          const std::function<std::unique_ptr<QObject>(const ODTestEnvironment&)>& makeTest,
                          bool initialise = false,
                          const std::function<bool(const ODTestEnvironment&)>& beforeInit = {});

// Returns once the application's broadcaster has finished starting on its
// thread (a call queued to it runs only after start-up), so that the lines
// it logs while starting cannot mix with what a test then logs. Call after
// ODApplication::init().
void odWaitForBroadcasterStartUp();
