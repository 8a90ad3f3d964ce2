/*
 * Runs the social QML test cases with ODQmlStandinTestSetup as their setup object.
 */
#include "common/odqmlstandinsetup.h"

#include <QtQuickTest>

QUICK_TEST_MAIN_WITH_SETUP(social, ODQmlStandinTestSetup)
