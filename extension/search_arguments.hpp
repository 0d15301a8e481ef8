// What the searches and the matrices share on the way in: the kinds of their `limit` and
// `workers` arguments.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "binding.hpp"
#include "python_ref.hpp"

namespace quillmatch {

// `limit`: left out, the default; None, every match; otherwise an unsigned size, converted as
// every unsigned argument is.
struct LimitArg {
    using type = std::optional<std::size_t>;
    static constexpr std::size_t default_limit = 5;
    static PyResult<type> convert(PyObject* slot, std::string_view name) {
        if (slot == nullptr) return default_limit;
        if (slot == Py_None) return std::nullopt;
        return convert_present_unsigned(slot, name);
    }
};

// `workers`: a positive int, or -1 for every processor the process may run on; left out or None,
// one. Any other int is a ValueError that says what is wanted.
PyResult<std::size_t> convert_workers(PyObject* slot, std::string_view name);

struct WorkersArg {
    using type = std::size_t;
    static PyResult<type> convert(PyObject* slot, std::string_view name) { return convert_workers(slot, name); }
};

}  // namespace quillmatch
