/*
 * Answers from the compiler's own macros, so the result is fixed when compiling.
 */
#include "Sanitizer.h"

bool BuiltWithAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
