/*
 * library.h - a shared library opened only when a run needs it, and its
 * calls found by name: the accessibility bridge and GIO (for a desktop
 * with a screen reader), aubio (to measure a pitch not yet known). Linked
 * in, they would load with every start.
 */
#ifndef STRELLAN_PLATFORM_LINUX_LIBRARY_H
#define STRELLAN_PLATFORM_LINUX_LIBRARY_H

#include <dlfcn.h>

namespace strellan {

/* soname opened for the rest of the run (nothing unloads it), or null. */
inline void* OpenLibrary(const char* soname)
{
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

/* *call set to library's call named name; false when either is missing. */
template <typename F>
bool FindCall(void* library, F* call, const char* name)
{
    *call = library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
    return *call != nullptr;
}

} // namespace strellan

#endif
