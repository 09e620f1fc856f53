// Reads both boot volumes whole.
#include "volinst/volinst.h"

int main()
{
    return volinst_check() != 0 ? 1 : 0;
}
