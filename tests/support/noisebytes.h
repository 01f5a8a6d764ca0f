#pragma once

#include <QByteArray>
#include <QtGlobal>

// `count` bytes that look random but are the same for the same seed, for
// files that must hold no structure (a linear congruential generator; its
// high byte is the least regular one).
inline QByteArray noiseBytes(int count, quint32 seed)
{
    QByteArray bytes(count, '\0');
    quint32 state = seed;
    for (char &c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = char(state >> 24);
    }
    return bytes;
}
