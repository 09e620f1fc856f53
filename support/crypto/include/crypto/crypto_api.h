/* Marks the library's exported functions; everything else stays inside the library. */
#ifndef CRYPTO_API_H
#define CRYPTO_API_H

#define CRYPTO_API __attribute__((visibility("default")))

#endif
