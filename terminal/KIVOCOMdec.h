// The program's declarations of the serial library. The library owns them;
// this module only brings them in, so a mismatch fails the build.
#ifndef KIVOCOMDEC_H
#define KIVOCOMDEC_H

#include <kivocom/kivocom.h>

#endif
