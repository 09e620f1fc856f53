// kwip-cli: sends one message-protocol message, waits for one, or dumps what arrives, as a
// client, a server or a UDP peer.
#pragma once

extern "C" int kwip_cli_main(int argc, char **argv);
