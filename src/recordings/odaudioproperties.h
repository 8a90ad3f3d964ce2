#pragma once

#include <QString>

// What TagLib tells of an audio file: its length and its bit rate, read with
// the average read style (a scan of the file when it carries no header that
// gives them). `readable` is false when TagLib cannot open the file, does not
// handle its type, or finds no audio properties in it.
struct ODAudioProperties {
    bool readable = false;
    int lengthSeconds = 0;
    int bitrateKbps = 0;
};

ODAudioProperties odReadAudioProperties(const QString& path);
