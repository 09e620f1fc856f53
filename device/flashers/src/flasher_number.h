// Numbers on the flashers' command lines.
#pragma once

// Decimal, or hexadecimal after "0x" or "0X" when the text is longer than 2 characters:
// true with *value set, false when the whole text does not convert.
bool flasher_parse_int(const char *text, int *value);
