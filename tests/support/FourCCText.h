// A four-character code as text for test messages: printable bytes as
// they are, any other byte (and the backslash) as \xNN.
#pragma once

#include <cstdint>
#include <string>

std::string FourCCText(std::uint32_t code);
