// Prints the version of the firmware on the second boot volume.
#include <stdio.h>

#include "volinst/volinst.h"

int main()
{
    uint32_t version[4];
    if (volinst_vers(version) == 0)
        printf("version : %d.%d.%d\n", static_cast<int>(version[0]), static_cast<int>(version[1]),
               static_cast<int>(version[2]));
    else
        printf("can't read version");
    return 0;
}
