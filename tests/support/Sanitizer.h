// Whether this program was built with AddressSanitizer, which needs more
// address space than any sensible limit allows and is slower.
#pragma once

bool BuiltWithAddressSanitizer();
