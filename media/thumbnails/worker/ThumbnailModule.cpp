/*
 * Opens a thumbnail module with dlopen, resolving all its symbols at once and keeping them out of
 * the global namespace. It then looks up the module's entry point and calls it to get the maker;
 * on a failure, error holds dlerror's text.
 */
#include "media/thumbnails/worker/ThumbnailModule.h"

#include <dlfcn.h>

#include "media/thumbnails/ThumbnailMaker.h"

namespace {

std::string LoadError()
{
    const char* text = dlerror();
    return text ? text : "unknown error";
}

} // namespace

IThumbnailMaker* LoadThumbnailModule(const std::string& path, std::string& error)
{
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = LoadError();
        return nullptr;
    }
    const auto entry = reinterpret_cast<ThumbnailMakerEntry>(dlsym(module, kThumbnailMakerEntry));
    if (!entry) {
        error = LoadError();
        dlclose(module);
        return nullptr;
    }
    return entry();
}
