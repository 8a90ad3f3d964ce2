#pragma once

#include <QString>

// The index of the first PortAudio device whose name equals `deviceName`
// exactly (case-sensitive, the library's name read as UTF-8) and that has at
// least one input (output) channel; -1 when there is none. Call only on the
// thread that owns the backend, with the library initialised.
int ODFindPortAudioDevice(const QString& deviceName, bool input);
