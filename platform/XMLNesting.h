#pragma once
#include <cstddef>

// True when no element of the XML text is nested deeper than maxDepth levels (the document
// element is level 1). The text is scanned once, without recursion, by the same rules as the
// property tree's XML reader, so a body can be measured before the reader recurses into it.
// Scanning ends where the reader would reject the text; nesting up to that point counts.
bool XMLNestingWithin(const char* text, size_t size, int maxDepth);
