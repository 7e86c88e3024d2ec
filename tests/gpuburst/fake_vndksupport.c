/* Loads the machine's OpenCL library the way Android's support library loads the vendor's. */
#include <dlfcn.h>

void* android_load_sphal_library(const char* name, int flags) { return dlopen(name, flags); }

/* The driver's threads outlive its contexts, so it stays. One build lacks it. */
#ifndef WITHOUT_UNLOAD
int android_unload_sphal_library(void* handle) { return handle ? 0 : -1; }
#endif
