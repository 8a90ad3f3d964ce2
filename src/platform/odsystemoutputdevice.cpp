#include "odsystemoutputdevice.h"

#include <QDebug>

#include <algorithm>

namespace {

// Not guarded: the device backend calls these on the engine thread and the
// application once at shutdown, before the engine thread stops; they never overlap.
unsigned int s_storedDeviceID = 0;
bool s_hasStoredDevice = false;

// Status codes as the system's audio services report them; 0 is success.
constexpr int kNoSystemOutputControl = -1;

int readDefaultOutputDevice(unsigned int* deviceID)
{
    Q_UNUSED(deviceID)
    return kNoSystemOutputControl;
}

int writeDefaultOutputDevice(unsigned int deviceID)
{
    Q_UNUSED(deviceID)
    return kNoSystemOutputControl;
}

int writeOutputVolume(unsigned int deviceID, float volume)
{
    Q_UNUSED(deviceID)
    Q_UNUSED(volume)
    return kNoSystemOutputControl;
}

} // namespace

void ODSetSystemDefaultOutputDevice(unsigned int deviceID)
{
    if (!s_hasStoredDevice) {
        unsigned int current = 0;
        const int status = readDefaultOutputDevice(&current);
        if (status != 0) {
            qDebug() << "Error storing current default output device, error code" << status;
        } else {
            qDebug() << "Storing current default output device, AudioDeviceID" << current;
            s_storedDeviceID = current;
            s_hasStoredDevice = true;
        }
    }
    if (writeDefaultOutputDevice(deviceID) != 0) {
        qDebug().nospace() << "Failed setting " << deviceID << " as default output device";
        return;
    }
    qDebug().nospace() << "Succeeded setting " << deviceID << " as default output device, will maximise volume control";
    writeOutputVolume(deviceID, 1.0f);
}

void ODResetSystemDefaultOutputDevice()
{
    if (!s_hasStoredDevice)
        return;
    qDebug() << "Reset system output device, AudioDeviceID:" << s_storedDeviceID;
    ODSetSystemDefaultOutputDevice(s_storedDeviceID);
}

void ODSetDeviceOutputVolume(unsigned int deviceID, float volume)
{
    writeOutputVolume(deviceID, std::clamp(volume, 0.0f, 1.0f));
}
