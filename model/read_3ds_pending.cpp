// Stands in for the 3DS reader until model/read_3ds.cpp joins the build;
// delete this file then.
#include "model/readers.h"
#include "shell/messages.h"

namespace vt {

void read_3ds(File*) {
    msg_fatal("Incorrect .3DS file");
}

}  // namespace vt
