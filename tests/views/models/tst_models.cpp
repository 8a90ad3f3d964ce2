/*
 * Runs the models QML test cases through Qt Quick Test's stock entry point.
 */
#include <QtQuickTest>

QUICK_TEST_MAIN(models)
