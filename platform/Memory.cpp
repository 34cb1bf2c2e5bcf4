#include <malloc.h>

#include "platform/Functions.h"

void ReturnFreedMemory() { malloc_trim(0); }
