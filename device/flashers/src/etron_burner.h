// etron-burner: checks, flashes, dumps and erases the camera bridge's firmware EEPROM, and
// reads and writes bridge and sensor registers.
#pragma once

extern "C" int etron_burner_main(int argc, char **argv);
