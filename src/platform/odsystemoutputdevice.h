#pragma once

// Makes deviceID the system's default output device, remembering the default
// found on the first call of the process, and sets its volume to full.
void ODSetSystemDefaultOutputDevice(unsigned int deviceID);
// Puts back the default remembered by the first switch; does nothing when
// nothing was remembered.
void ODResetSystemDefaultOutputDevice();
// Clamps volume to 0.0..1.0 and sets it as the device's output volume.
void ODSetDeviceOutputVolume(unsigned int deviceID, float volume);
