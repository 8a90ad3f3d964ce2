#pragma once

// The whole start of the program, from the single-instance check to the
// event loop; main only calls it.
int ODMain(int& argc, char** argv);
