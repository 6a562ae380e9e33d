// Big-endian fields, as CAF, AIFF and MPEG-4 store their numbers.
#pragma once

#include "AudioTypes.h"

inline void PutBigEndian16(UInt8* p, UInt16 v)
{
    p[0] = UInt8(v >> 8);
    p[1] = UInt8(v);
}
inline void PutBigEndian32(UInt8* p, UInt32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = UInt8(v >> (24 - 8 * i));
}
inline void PutBigEndian64(UInt8* p, UInt64 v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = UInt8(v >> (56 - 8 * i));
}
inline UInt16 GetBigEndian16(const UInt8* p) { return UInt16((p[0] << 8) | p[1]); }
inline UInt32 GetBigEndian32(const UInt8* p)
{
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}
inline UInt64 GetBigEndian64(const UInt8* p) { return (UInt64(GetBigEndian32(p)) << 32) | GetBigEndian32(p + 4); }
