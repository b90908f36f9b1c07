/*
 * Checks the shape of Python values and copies their numbers into the core's vectors, matrices and
 * lights. Reading lights builds on the rest: lights_from_list calls light_from_object for each
 * element, which passes the direction through float_array_from and vector3_from_array. A failure
 * at any step leaves as an exception, without a partial result.
 */
#include "module/conversions.h"

#include <cstddef>
#include <stdexcept>

using VantorGen::Light;
using VantorGen::Matrix3;
using VantorGen::Vector3;

FloatArray float_array_from(const py::object& value) { return FloatArray(value); }

Matrix3 matrix3_from_array(const FloatArray& array) {
    // ndim goes first: asking for an axis the array lacks would raise an index error in place of
    // this message.
    if (array.ndim() != 2 || array.shape(0) != 3 || array.shape(1) != 3)
        throw std::invalid_argument("matrix must be a (3, 3) float array");
    const auto a = array.unchecked<2>();
    Matrix3 matrix;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) matrix(r, c) = a(r, c);
    return matrix;
}

Vector3 vector3_from_array(const FloatArray& array) {
    if (array.ndim() != 1 || array.shape(0) != 3) throw std::invalid_argument("vector must be a (3,) float array");
    const auto a = array.unchecked<1>();
    return {a(0), a(1), a(2)};
}

Vector3 vector3_from_sequence(const py::object& value) {
    const py::sequence sequence(value);  // TypeError "Object of type ... is not an instance of 'sequence'"
    if (py::len(sequence) != 3) throw std::invalid_argument("vector must have 3 components");
    return {sequence[0].cast<float>(), sequence[1].cast<float>(), sequence[2].cast<float>()};
}

namespace {

Light light_from_object(const py::object& element) {
    Light light;
    light.type = element.attr("type").cast<std::uint16_t>();
    light.shadow = element.attr("shadow").cast<bool>() ? 1 : 0;
    light.intensity = element.attr("intensity").cast<float>();
    // The direction may be a list or tuple as well, since NumPy converts it; the shape (3,) is
    // still required.
    light.direction = vector3_from_array(float_array_from(element.attr("direction")));
    return light;
}

}  // namespace

std::vector<Light> lights_from_list(const py::list& lights) {
    std::vector<Light> result;
    result.reserve(py::len(lights));
    // Indexed access checks the bounds on every step: an attribute getter
    // may shrink the list while it is being read.
    for (std::size_t i = 0; i < py::len(lights); ++i) result.push_back(light_from_object(lights[i]));
    return result;
}
