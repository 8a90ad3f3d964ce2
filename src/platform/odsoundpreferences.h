#pragma once

// Opens the system's sound settings, where the user picks devices and levels.
void ODOpenMacSoundPreferencesPane();
