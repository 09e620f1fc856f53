/* Marks the library's exported operations; everything else stays inside the library. */
#ifndef TQMX_API_H
#define TQMX_API_H

#define TQMX_API __attribute__((visibility("default")))

#endif
