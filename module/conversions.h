// Python values into the renderer core's vectors, matrices and lights.
//
// Array arguments arrive already converted by pybind11 (C order, forced cast);
// these functions only check shapes and read the elements. Messages are part
// of the Python interface.
#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/math.h"
#include "core/scene/light.h"

namespace py = pybind11;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<std::uint32_t, py::array::c_style | py::array::forcecast>;

// The conversion of a FloatArray argument for values read inside a method
// body: NumPy's own error propagates when the value cannot be converted.
FloatArray float_array_from(const py::object& value);

// A (3, 3) array, element [r, c] into row r, column c; else std::invalid_argument.
VantorGen::Matrix3 matrix3_from_array(const FloatArray& array);

// A (3,) array; else std::invalid_argument.
VantorGen::Vector3 vector3_from_array(const FloatArray& array);

// Any Python sequence of three numbers: TypeError for a non-sequence,
// std::invalid_argument for another length, a cast error for a non-number.
VantorGen::Vector3 vector3_from_sequence(const py::object& value);

// Reads the attributes type, shadow, intensity and direction of each element,
// in that order, converting each right after it is read.
std::vector<VantorGen::Light> lights_from_list(const py::list& lights);
