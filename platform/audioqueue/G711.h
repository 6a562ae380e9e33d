// G.711 sample codes (mu-law and A-law) to 16-bit linear and back.
#pragma once

int ULawToLinear(unsigned char code);
unsigned char LinearToULaw(int sample);
int ALawToLinear(unsigned char code);
unsigned char LinearToALaw(int sample);
