// Switches the next boot to the updater.
#include "volinst/volinst.h"

int main()
{
    return volinst_setup_trigger(1) != 0 ? 1 : 0;
}
