#pragma once
#include <string>

class IThumbnailMaker;

// The thumbnail maker of the module file at path, loaded with dlopen; nullptr with the cause
// in error when the file is missing, does not load or lacks the entry point. A module that
// loads stays loaded.
IThumbnailMaker* LoadThumbnailModule(const std::string& path, std::string& error);
