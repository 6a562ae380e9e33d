// Signals and measurements shared by the audioformat tests.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "AudioTypes.h"

// Bytes from a string of bits, most significant first ("00010 0100 0010":
// spaces ignored), the last byte filled out with zeros.
inline std::vector<UInt8> BytesFromBits(const char* bits)
{
    std::vector<UInt8> out;
    size_t count = 0;
    for (const char* c = bits; *c; ++c) {
        if (*c == ' ')
            continue;
        if (count % 8 == 0)
            out.push_back(0);
        if (*c == '1')
            out.back() = UInt8(out.back() | 0x80 >> (count % 8));
        ++count;
    }
    return out;
}

// Frequency of channel c in the test signals: distinct per channel so that a
// swapped or mixed channel shows.
inline double TestFrequency(UInt32 channel) { return 440.0 + 220.0 * channel; }

// Interleaved doubles: a sine of TestFrequency(c) at amplitude 0.5 per channel.
inline std::vector<double> MakeSines(double rate, UInt32 channels, size_t frames)
{
    std::vector<double> out(frames * channels);
    for (size_t f = 0; f < frames; ++f)
        for (UInt32 c = 0; c < channels; ++c)
            out[f * channels + c] = 0.5 * std::sin(2 * M_PI * TestFrequency(c) * double(f) / rate);
    return out;
}

// How much of channel c of x (interleaved) is a sine of freq at any phase:
// the square root of the fitted sine's share of the energy, over frames
// [begin, end). 1 for a pure sine, near 0 for silence or another tone.
inline double SineShare(const std::vector<double>& x, UInt32 channels, UInt32 c, double freq, double rate, size_t begin,
                        size_t end)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0, xx = 0;
    for (size_t f = begin; f < end; ++f) {
        double w = 2 * M_PI * freq * double(f) / rate;
        double s = std::sin(w), k = std::cos(w), v = x[f * channels + c];
        ss += s * s;
        cc += k * k;
        sc += s * k;
        xs += v * s;
        xc += v * k;
        xx += v * v;
    }
    if (xx <= 0)
        return 0;
    double det = ss * cc - sc * sc;
    double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    double fitted = a * xs + b * xc;  // energy of the projection
    return std::sqrt(std::max(0.0, fitted / xx));
}
