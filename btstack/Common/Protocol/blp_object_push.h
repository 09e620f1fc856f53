/* The object push server, as the user tasks stop it. */
#pragma once

extern "C" {
/* Aborts every connection of the server. */
void BLP_OPP_Abort(void);
}
