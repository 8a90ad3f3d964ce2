#pragma once

#include <QString>

// What TagLib tells of an audio file: its length and its bit rate, read with
// the average read style (a search for the last frame when the file carries
// no header that gives them). At most 16 MiB of a file are read: a length
// that lies further (past gigabytes of zeros) is 0, and `lengthKnown` false
// as the file holds more than a second at its bit rate; a file shorter than
// a second is 0 with `lengthKnown` true. `readable` is false when TagLib
// cannot open the file, does not handle its type, or finds no audio
// properties in it.
struct ODAudioProperties {
    bool readable = false;
    int lengthSeconds = 0;
    bool lengthKnown = false;
    int bitrateKbps = 0;
};

ODAudioProperties odReadAudioProperties(const QString& path);
