// A client's shared library (a plug-in, an extension module) with the LAS writer
// inside: it links the static archives of morrowtide, which links only because
// they are position-independent code. It exports one function; shared_client
// calls it without linking morrowtide itself.
#include <string>

#include "write_points.h"

// Writes 100 points of format 1, raw, to `name`; returns the bytes of the file,
// or -1 when anything failed (its "ERROR: " line printed).
long long writeLasFromSharedLibrary(const char* name) { return writePoints(name, 0, 100); }
