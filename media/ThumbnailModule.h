#pragma once
#include <string>

class IThumbnailMaker;

// The thumbnail maker of the module file at path, loaded with dlopen; nullptr with the cause
// in error when the file is missing, does not load or lacks the entry point. A module that
// loads stays loaded.
IThumbnailMaker* LoadThumbnailModule(const std::string& path, std::string& error);

// The maker of the module beside the running executable, loaded at the first call, once for
// the process (thread-safe; the callers wait for that one load); nullptr, with the cause
// logged once, when it cannot be loaded.
IThumbnailMaker* ThumbnailMaker();
