#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

// Judges of audio that tests produce, and the outside tools they call.

// Runs a program to its end with `input` on standard input; its standard
// output, or a null array when it could not run or failed (logged).
QByteArray odRunProgram(const QString& program, const QStringList& arguments, const QByteArray& input = {});

// Raw 16-bit samples in native order.
std::vector<short> odSamples(const QByteArray& bytes);

// Upward zero crossings per second of one channel of interleaved samples,
// counted past the first tenth of a second: steadier than a spectrum guess
// for a pure tone. 0 when the channel has fewer than two crossings.
double odZeroCrossingFrequency(const std::vector<short>& samples, int channels, int channel, int rate);

// The largest magnitude of one channel of interleaved samples.
int odPeak(const std::vector<short>& samples, int channels, int channel);
