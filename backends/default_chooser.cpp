// The chooser of a program that names none: the host layer's own choice.
// A library of its own, linked after the host layer, so that a program's
// own definition (the shared library's, cmake/library.cpp) takes its place.
#include "platform/backends.h"

namespace trennic::platform {

HostChooser ProgramHostChooser() {
    return nullptr;
}

}  // namespace trennic::platform
