#pragma once

// SIGTERM and SIGINT end the application through its normal quit path
// (aboutToQuit, clean-up, "Bye bye"): a process being terminated cannot wait
// for the user to confirm, and the clean path is what finishes a recording.
// Call once, on the GUI thread, after the application object exists.
void ODQuitOnTerminationSignals();
