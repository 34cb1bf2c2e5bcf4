#pragma once
#include <string>

// Replaces the value of every "pin" attribute in the text by asterisks, byte for byte.
// Works on malformed text too: any quoting, unquoted values, character references and
// values cut off by the end of the text are all covered; where the text is ambiguous more
// is masked rather than less.
void MaskPinInBody(std::string& text);
