/*
 * Works out an Opus packet's length from its first byte, which gives the frame length and a count
 * code, and for code 3 from the second byte's count too.
 */
#include "audiofile/OpusPacket.h"

UInt32 OpusPacketFrames(const UInt8* data, size_t size)
{
    if (size < 1)
        return 0;
    const UInt32 config = data[0] >> 3;
    UInt32 frameLength;
    if (config < 12) {
        static const UInt32 kSilk[4] = {480, 960, 1920, 2880};
        frameLength = kSilk[config % 4];
    } else if (config < 16) {
        frameLength = config % 2 ? 960 : 480;
    } else {
        // Gives 120, 240, 480 or 960: first byte 0xFC has config 31 and code 0, so one frame of
        // 960.
        frameLength = 120u << (config % 4);
    }
    UInt32 frames;
    switch (data[0] & 3) {
    case 0: frames = 1; break;
    case 1:
    case 2: frames = 2; break;
    default:
        if (size < 2)
            return 0;
        // A count of zero makes the total zero, the failure result.
        frames = data[1] & 0x3F;
        break;
    }
    // No packet lasts longer than 120 ms.
    const UInt32 total = frames * frameLength;
    return total <= 5760 ? total : 0;
}
