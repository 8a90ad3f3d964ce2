/*
 * Runs the program through ODMain and returns its exit code.
 */
#include "app/odmain.h"

int main(int argc, char** argv)
{
    return ODMain(argc, argv);
}
