#pragma once

#include <QString>

// The system's default output device is the PulseAudio default sink; a
// device id is a sink's index. Whatever the system plays goes to the default
// sink, so making a loop-back device the default routes system sound into an
// input the engine captures.

// Makes the sink deviceID the default and sets its volume to full. The first
// call of the process remembers the default it replaces, once.
void ODSetSystemDefaultOutputDevice(unsigned int deviceID);
// Puts back the default remembered by the first switch (by its name, so a
// sink that was reloaded since is still found), also at full volume; does
// nothing when nothing was remembered.
void ODResetSystemDefaultOutputDevice();
// Clamps volume to 0.0..1.0 and sets it as the sink's volume.
void ODSetDeviceOutputVolume(unsigned int deviceID, float volume);

// The sink that an input device of that name captures: a sink's monitor
// source, the sink itself, or the sink of the same ALSA card ("... (hw:N,M)").
// This is the device id the backend switches to when asked to make an open
// input the system's default output. False when no sink is behind it or the
// sound server cannot be asked.
bool ODFindSinkBehindInput(const QString& inputDeviceName, unsigned int* deviceID);
