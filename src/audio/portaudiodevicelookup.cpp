/*
 * Scans devices in index order and returns the first whose UTF-8 name matches and which has
 * channels in the wanted direction.
 */
#include "portaudiodevicelookup.h"

#include <portaudio.h>

int ODFindPortAudioDevice(const QString& deviceName, bool input)
{
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && (input ? info->maxInputChannels : info->maxOutputChannels) > 0
            && QString::fromUtf8(info->name) == deviceName)
            return i;
    }
    return -1;
}
