// NumPy arrays over buffers the module filled: the vector moves into a
// capsule that frees it with the array, so Python reads the importer's output
// where it was written.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace vesk_importer {

namespace py = pybind11;

template <typename T>
py::array_t<T> owned_array(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owner = new std::vector<T>(std::move(values));
    py::capsule free_when_done(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(std::move(shape), owner->data(), free_when_done);
}

}  // namespace vesk_importer
