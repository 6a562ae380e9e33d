// Unsigned numbers of 1 to 8 bytes stored in either byte order: the fields
// of files and magic cookies, and the words that hold PCM samples.
#pragma once

#include <vector>

#include "AudioTypes.h"

// Takes the most significant byte first, shifting earlier ones up: little-endian 34 12 reads p[1],
// then p[0], giving 0x1234. Zero bytes give 0. No length is checked, so p must have that many
// readable bytes.
inline UInt64 GetUnsigned(const UInt8* p, UInt32 bytes, bool bigEndian)
{
    UInt64 value = 0;
    for (UInt32 i = 0; i < bytes; ++i)
        value = value << 8 | p[bigEndian ? i : bytes - 1 - i];
    return value;
}

// Stores the lowest byte first and shifts value down, filling from the end for big-endian. Higher
// bits that do not fit are dropped: 0x1234 in one byte stores 0x34.
inline void PutUnsigned(UInt8* p, UInt32 bytes, bool bigEndian, UInt64 value)
{
    for (UInt32 i = 0; i < bytes; ++i, value >>= 8)
        p[bigEndian ? bytes - 1 - i : i] = UInt8(value & 0xFF);
}

inline void AppendUnsigned(std::vector<UInt8>& out, UInt32 bytes, bool bigEndian, UInt64 value)
{
    // An index is kept, not a pointer, because resize may move the storage.
    const size_t at = out.size();
    out.resize(at + bytes);
    PutUnsigned(out.data() + at, bytes, bigEndian, value);
}

// Bytes are fetched singly, so p needs no alignment.
inline UInt16 GetBigEndian16(const UInt8* p) { return UInt16(GetUnsigned(p, 2, true)); }
// The top byte of the result is zero; a negative 24-bit sample is not sign-extended.
inline UInt32 GetBigEndian24(const UInt8* p) { return UInt32(GetUnsigned(p, 3, true)); }
inline UInt32 GetBigEndian32(const UInt8* p) { return UInt32(GetUnsigned(p, 4, true)); }
inline UInt64 GetBigEndian64(const UInt8* p) { return GetUnsigned(p, 8, true); }
inline UInt16 GetLittleEndian16(const UInt8* p) { return UInt16(GetUnsigned(p, 2, false)); }
inline UInt32 GetLittleEndian32(const UInt8* p) { return UInt32(GetUnsigned(p, 4, false)); }

inline void PutBigEndian16(UInt8* p, UInt16 v) { PutUnsigned(p, 2, true, v); }
inline void PutBigEndian32(UInt8* p, UInt32 v) { PutUnsigned(p, 4, true, v); }
inline void PutBigEndian64(UInt8* p, UInt64 v) { PutUnsigned(p, 8, true, v); }

inline void AppendBigEndian16(std::vector<UInt8>& out, UInt16 v) { AppendUnsigned(out, 2, true, v); }
inline void AppendBigEndian32(std::vector<UInt8>& out, UInt32 v) { AppendUnsigned(out, 4, true, v); }
inline void AppendLittleEndian16(std::vector<UInt8>& out, UInt16 v) { AppendUnsigned(out, 2, false, v); }
inline void AppendLittleEndian32(std::vector<UInt8>& out, UInt32 v) { AppendUnsigned(out, 4, false, v); }
