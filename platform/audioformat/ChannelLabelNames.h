// Short names of the channel labels, for tables of layouts
// (`using namespace LabelNames;`).
#pragma once

#include "AudioTypes.h"

namespace LabelNames {

// These are unscoped and share AudioChannelLabel's underlying type, so a table can list them bare
// in a ChannelLabels initialiser. Each equals its platform constant, and ChannelLayout.cpp does
// arithmetic on those values (L + bit gives a mask position), so they must not be renumbered.
enum : AudioChannelLabel {
    L = kAudioChannelLabel_Left,
    R = kAudioChannelLabel_Right,
    C = kAudioChannelLabel_Center,
    LFE = kAudioChannelLabel_LFEScreen,
    Ls = kAudioChannelLabel_LeftSurround,
    Rs = kAudioChannelLabel_RightSurround,
    Lc = kAudioChannelLabel_LeftCenter,
    Rc = kAudioChannelLabel_RightCenter,
    Cs = kAudioChannelLabel_CenterSurround,
    Lsd = kAudioChannelLabel_LeftSurroundDirect,
    Rsd = kAudioChannelLabel_RightSurroundDirect,
    Rls = kAudioChannelLabel_RearSurroundLeft,
    Rrs = kAudioChannelLabel_RearSurroundRight,
    Lw = kAudioChannelLabel_LeftWide,
    Rw = kAudioChannelLabel_RightWide,
    M = kAudioChannelLabel_Mono,
    D0 = kAudioChannelLabel_Discrete_0,
};

}  // namespace LabelNames
