#pragma once
#include <string>

// Writes bytes to a new file of mode 0600 in path's folder, syncs it and renames it over
// path, so path holds either its old or its new content whole. 0, else the errno of the
// failed step (nothing is logged here).
int ReplaceFileAtomically(const std::string& path, const std::string& bytes);
