#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX
# include <dlfcn.h>

// The X library as JUCE has loaded it, at run time: the program does not link
// it, and uses it only where JUCE offers no way of its own. Nothing is found
// before JUCE has loaded the library.
class XLibrary
{
public:
    XLibrary()
        : handle (::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
    }

    ~XLibrary()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }

    // The library's function of that name, or null.
    template <typename Function>
    Function* find (const char* name) const
    {
        return handle != nullptr ? reinterpret_cast<Function*> (::dlsym (handle, name)) : nullptr;
    }

private:
    void* handle;

    JUCE_DECLARE_NON_COPYABLE (XLibrary)
};
#endif
