// The shared library is assembled from the kit's rooms; this file only
// gives the target a source of its own.
#include "trennic.h"
