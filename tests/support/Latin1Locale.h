// The locale en_US.ISO-8859-1, in which the bytes 0xA0 to 0xFF classify as
// printable: a single-byte locale few systems ship, built for a test.
#pragma once

#include <string>

// Builds it into directory, for LOCPATH; true when localedef succeeded.
bool BuildLatin1Locale(const std::string& directory);
