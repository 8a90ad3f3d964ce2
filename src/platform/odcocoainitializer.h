#pragma once

// Per-thread set-up that a thread makes on its stack when it starts running
// and that goes when the thread ends. Nothing needs setting up on this
// system; the two log lines mark the thread's life in the log.
class CocoaInitializer
{
public:
    CocoaInitializer();
    ~CocoaInitializer();

    CocoaInitializer(const CocoaInitializer&) = delete;
    CocoaInitializer& operator=(const CocoaInitializer&) = delete;

    static void initializeCocoa();
    static void openSoundPreferencePane();
};
