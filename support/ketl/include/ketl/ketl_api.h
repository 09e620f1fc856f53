/* Marks what the ketl library exports; everything else stays inside it. */
#ifndef KETL_API_H
#define KETL_API_H

#define KETL_API __attribute__((visibility("default")))

#endif
