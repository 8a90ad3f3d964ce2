#pragma once

// Per-thread autorelease pool holder. There is no pool to drain on Linux; the
// holder keeps its place in the broadcaster thread's life and its two log
// lines. Belongs to the thread that makes it and must be destroyed there.
class CocoaInitializer
{
public:
    CocoaInitializer();
    ~CocoaInitializer();

    CocoaInitializer(const CocoaInitializer&) = delete;
    CocoaInitializer& operator=(const CocoaInitializer&) = delete;

    // Not called: application start-up and the sound settings happen elsewhere.
    static void initializeCocoa();
    static void openSoundPreferencePane();
};
