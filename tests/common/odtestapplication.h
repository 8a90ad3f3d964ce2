#pragma once

#include "odtestenvironment.h"

#include <QObject>

#include <functional>
#include <memory>

// Runs the QtTest object that makeTest builds inside a private environment,
// with the application object made as the program makes it (organisation
// and application names first), so code that asks ODApplication::instance()
// for the user id runs as it does in the program. With `initialise`, init()
// runs too and the core objects exist. Returns qExec's result.
int odExecWithApplication(int argc, char** argv,
                          const std::function<std::unique_ptr<QObject>(const ODTestEnvironment&)>& makeTest,
                          bool initialise = false);

// Returns once the application's broadcaster has finished starting on its
// thread (a call queued to it runs only after start-up), so that the lines
// it logs while starting cannot mix with what a test then logs. Call after
// ODApplication::init().
void odWaitForBroadcasterStartUp();
