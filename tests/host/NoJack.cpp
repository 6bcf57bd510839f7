// Preloaded into a program to make it look like a machine without JACK: every attempt to open the JACK client
// library fails, as it does where the library is not installed. Everything else opens as usual.

#include <dlfcn.h>

#include <cstring>

extern "C" void* dlopen(const char* file, int mode)
{
    if (file != nullptr && std::strncmp(file, "libjack.so", 10) == 0)
        return nullptr;
    using Open = void* (*)(const char*, int);
    static const auto next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    return next != nullptr ? next(file, mode) : nullptr;
}
