/*
 * Loads the shared library that holds the thumbnail maker and hands out its maker, loading at most
 * once per process.
 */
#include "media/ThumbnailModule.h"

#include <dlfcn.h>

#include "media/ThumbnailMaker.h"
#include "platform/Functions.h"
#include "platform/Log.h"

namespace {

std::string LoadError()
{
    const char* text = dlerror();
    return text ? text : "unknown error";
}

} // namespace

IThumbnailMaker* LoadThumbnailModule(const std::string& path, std::string& error)
{
    // RTLD_NOW resolves every symbol at load time, so an incomplete module fails here rather than
    // later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = LoadError();
        return nullptr;
    }
    const auto entry = reinterpret_cast<ThumbnailMakerEntry>(dlsym(module, kThumbnailMakerEntry));
    if (!entry) {
        error = LoadError();
        // Only a module that lacks the entry point is closed again.
        dlclose(module);
        return nullptr;
    }
    return entry();
}

IThumbnailMaker* ThumbnailMaker()
{
    // A failed load is kept as nullptr, so later calls neither retry nor log again.
    static IThumbnailMaker* const maker = [] {
        std::string error;
        IThumbnailMaker* loaded = LoadThumbnailModule(GenerateLocalFileFullName(kThumbnailModuleFile), error);
        if (!loaded)
            CKRLog::LogData("No thumbnails: the thumbnail module cannot be loaded: " + error);
        return loaded;
    }();
    return maker;
}
