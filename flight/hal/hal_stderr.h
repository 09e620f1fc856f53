/* Sends the standard error stream to the log for the rest of the process. */
#pragma once

/* Call once, from the start-up thread, before any other thread writes to std::cerr. */
void stdcerr_redirect();
