// The board's programs link with --wrap=sqrtf: their calls to sqrtf come here, and the C
// library's own function is __real_sqrtf.
#include "floatmath/float_sqrt.h"

extern "C" float __real_sqrtf(float x);

extern "C" float __wrap_sqrtf(float x)
{
    float root;
    // The C library answers the rest, with its NaNs and errno.
    return float_sqrt_positive(x, &root) ? root : __real_sqrtf(x);
}
