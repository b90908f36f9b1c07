// What the renderer knows that a caller plans its scenes and sprites with: the
// palette's colour regions, the projection and the limits of what it renders,
// each taken from the core's own definition.
#pragma once

#include <pybind11/pybind11.h>

namespace py = pybind11;

// Registers the facts after the rest of the module, in the order of the stub.
void add_renderer_facts(py::module_& m);
