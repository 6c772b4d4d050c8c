// The filter library: the whole core is linked in; the version script keeps
// only the four entry points visible. This unit gives the library a body.
#include "filter/exports.h"
