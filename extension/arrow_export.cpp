#include "arrow_export.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <format>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "candidates.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch {

namespace {

using arrow::ArrowColumn;
using arrow::ArrowHolding;
using arrow::StringLayout;

// How an object exports its data; an array is asked for before a stream.
enum class ExportKind { none, array, stream };

struct ExportName {
    const char* text;
    ProcessObject object;
};
constinit ExportName array_export_name{"__arrow_c_array__", {}};
constinit ExportName stream_export_name{"__arrow_c_stream__", {}};

PyResult<PyObject*> interned_name(ExportName& name) {
    return name.object.get([&name]() -> PyResult<OwnedRef> {
        OwnedRef made = OwnedRef::steal(PyUnicode_InternFromString(name.text));
        if (!made) return std::unexpected(take_error());
        return made;
    });
}

// The bound export method of `object` (null when it has none of that name).
PyResult<OwnedRef> export_method(PyObject* object, ExportName& name) {
    PyResult<PyObject*> interned = interned_name(name);
    if (!interned) return std::unexpected(std::move(interned.error()));
    PyObject* method = nullptr;
    if (PyObject_GetOptionalAttr(object, *interned, &method) < 0) return std::unexpected(take_error());
    return OwnedRef::steal(method);
}

template <class... Args>
PyError value_error(std::format_string<Args...> format, Args&&... args) {
    quillmatch_core::String text;
    std::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    return make_error(PyExc_ValueError, text);
}

// A text from the producer (a format string, an error message): it may be long or not UTF-8, so
// at most `most` bytes are taken and the message is decoded with replacement.
std::string_view producer_text(const char* text, std::size_t most) noexcept {
    if (text == nullptr) return "(no message)";
    return {text, strnlen(text, most)};
}

// The name of an object's type as Python shows it, for a message.
void write_type_name(MessageWriter& writer, PyObject* object) {
    const OwnedRef name = OwnedRef::steal(PyType_GetQualName(Py_TYPE(object)));
    if (!name) {
        discard_error();
        writer.text("<unnamed type>");
        return;
    }
    writer.str(name.get());
}

// The structure that a capsule of the interface points to, or a TypeError naming what `method`
// should have given.
template <class Struct>
PyResult<Struct*> capsule_struct(PyObject* capsule, const char* capsule_name, std::string_view method) {
    if (!PyCapsule_IsValid(capsule, capsule_name)) {
        MessageWriter writer;
        writer.text(method).text("() gave a '");
        write_type_name(writer, capsule);
        writer.text("' where a capsule named ").quoted(capsule_name).text(" belongs");
        return std::unexpected(error_with_message(PyExc_TypeError, writer.finish()));
    }
    auto* const pointer = static_cast<Struct*>(PyCapsule_GetPointer(capsule, capsule_name));
    if (pointer == nullptr) return std::unexpected(take_error());
    return pointer;
}

// The layout that the held schema gives, or the error of a schema that is released or of a type
// other than the three string types.
PyResult<StringLayout> schema_layout(const ArrowHolding& holding, std::string_view name) {
    const ArrowSchema& schema = holding.schema();
    if (schema.release == nullptr) {
        return std::unexpected(value_error("the Arrow schema of '{}' has been released already (its release callback is null)", name));
    }
    if (schema.format == nullptr) {
        return std::unexpected(value_error("the Arrow schema of '{}' has no format string (null)", name));
    }
    if (const auto layout = arrow::string_layout(schema.format)) return *layout;
    quillmatch_core::String text;
    std::format_to(std::back_inserter(text),
                   "the Arrow type '{}' of '{}' is not a string type: 'u' (utf8), 'U' (large_utf8) and 'vu' "
                   "(string_view) are taken",
                   producer_text(schema.format, 64), name);
    return std::unexpected(make_error(PyExc_TypeError, text));
}

// __arrow_c_array__() gives a schema capsule and an array capsule; both structures are moved
// into the holding before anything is checked, so that both are released on every path.
PyResult<StringLayout> take_array_export(PyObject* method, ArrowHolding& holding, std::string_view name) {
    constexpr std::string_view method_name = "__arrow_c_array__";
    const OwnedRef pair = OwnedRef::steal(PyObject_CallNoArgs(method));
    if (!pair) return std::unexpected(take_error());
    if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
        MessageWriter writer;
        writer.text(method_name).text("() gave a '");
        write_type_name(writer, pair.get());
        writer.text("', not a pair of capsules (schema, array)");
        return std::unexpected(error_with_message(PyExc_TypeError, writer.finish()));
    }
    auto schema = capsule_struct<ArrowSchema>(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema", method_name);
    if (!schema) return std::unexpected(std::move(schema.error()));
    auto array = capsule_struct<ArrowArray>(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array", method_name);
    if (!array) return std::unexpected(std::move(array.error()));
    holding.hold_schema(**schema);
    holding.hold_chunk(**array);
    return schema_layout(holding, name);
}

PyError stream_failure(ArrowArrayStream& stream, int code, std::string_view step, std::size_t row,
                       std::string_view name) {
    const char* const message = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
    return value_error("the Arrow stream of '{}' failed to give {} at row {} (error code {}): {}", name, step, row,
                       code, producer_text(message, 1000));
}

// __arrow_c_stream__() gives a stream capsule; the stream gives the schema, then the chunks until
// an empty one. Every structure is in the holding as soon as it is given.
PyResult<StringLayout> take_stream_export(PyObject* method, ArrowHolding& holding, std::string_view name) {
    const OwnedRef capsule = OwnedRef::steal(PyObject_CallNoArgs(method));
    if (!capsule) return std::unexpected(take_error());
    auto given = capsule_struct<ArrowArrayStream>(capsule.get(), "arrow_array_stream", "__arrow_c_stream__");
    if (!given) return std::unexpected(std::move(given.error()));
    if ((*given)->release == nullptr) {
        return std::unexpected(value_error("the Arrow stream of '{}' has been released already (its release callback is null)", name));
    }
    holding.hold_stream(**given);
    ArrowArrayStream& stream = holding.stream();
    if (stream.get_schema == nullptr || stream.get_next == nullptr) {
        return std::unexpected(value_error("the Arrow stream of '{}' has no get_schema or no get_next callback (null)", name));
    }
    ArrowSchema schema{};
    if (const int code = stream.get_schema(&stream, &schema); code != 0) {
        return std::unexpected(stream_failure(stream, code, "its schema", 0, name));
    }
    holding.hold_schema(schema);
    auto layout = schema_layout(holding, name);
    if (!layout) return layout;
    std::size_t rows = 0;
    for (;;) {
        ArrowArray chunk{};
        if (const int code = stream.get_next(&stream, &chunk); code != 0) {
            return std::unexpected(stream_failure(stream, code, "a chunk", rows, name));
        }
        if (chunk.release == nullptr) return layout;
        holding.hold_chunk(chunk);
        const auto length = arrow::chunk_length(holding.chunks().back(), *layout, rows);
        // Checked again with the others; here the count of rows only needs a length that is one.
        if (length) rows += *length;
    }
}

PyError data_error(const arrow::DataError& error, std::string_view name) {
    return value_error("invalid Arrow data in '{}' at row {}: {}", name, error.row, std::string_view(error.what));
}

// The rows of every chunk, counted first so that the view list is sized once and so that the
// reading runs detached when there are many.
arrow::DataResult<std::size_t> count_rows(const ArrowHolding& holding, StringLayout layout) {
    std::size_t rows = 0;
    for (const ArrowArray& chunk : holding.chunks()) {
        auto length = arrow::chunk_length(chunk, layout, rows);
        if (!length) return length;
        if (*length > std::numeric_limits<std::ptrdiff_t>::max() / sizeof(std::string_view) - rows) {
            return std::unexpected(arrow::DataError{rows, quillmatch_core::String("more rows than this platform can address")});
        }
        rows += *length;
    }
    return rows;
}

arrow::DataResult<void> read_rows(ArrowColumn& column, StringLayout layout) {
    for (const ArrowArray& chunk : column.holding.chunks()) {
        if (auto read = arrow::append_chunk(chunk, layout, column.rows); !read) return read;
    }
    return {};
}

// Checks and reads every chunk; only the producer's buffers and the column's own lists are
// touched, so many rows are read detached.
PyResult<void> read_column(ArrowColumn& column, StringLayout layout, std::string_view name) {
    auto rows = count_rows(column.holding, layout);
    if (!rows) return std::unexpected(data_error(rows.error(), name));
    column.rows.views.reserve(*rows);
    arrow::DataResult<void> read;
    if (*rows < release_threshold) {
        read = read_rows(column, layout);
    } else {
        const DetachedScope detached;
        read = read_rows(column, layout);
    }
    if (!read) return std::unexpected(data_error(read.error(), name));
    return {};
}

PyResult<ExportKind> export_kind(PyObject* candidates, OwnedRef& method) {
    for (auto [name, kind] : {std::pair{&array_export_name, ExportKind::array},
                              std::pair{&stream_export_name, ExportKind::stream}}) {
        auto found = export_method(candidates, *name);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) {
            method = std::move(*found);
            return kind;
        }
    }
    return ExportKind::none;
}

PyResult<std::optional<ArrowColumn>> take_export(PyObject* candidates, std::string_view name) {
    OwnedRef method;
    auto kind = export_kind(candidates, method);
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == ExportKind::none) return std::nullopt;
    ArrowColumn column;
    auto layout = *kind == ExportKind::array ? take_array_export(method.get(), column.holding, name)
                                                   : take_stream_export(method.get(), column.holding, name);
    if (!layout) return std::unexpected(std::move(layout.error()));
    if (auto read = read_column(column, *layout, name); !read) return std::unexpected(std::move(read.error()));
    return column;
}

}  // namespace

PyResult<std::optional<ArrowColumn>> take_arrow_column(PyObject* candidates, std::string_view name) {
    auto column = take_export(candidates, name);
    if (!column) return std::unexpected(with_argument_note(std::move(column.error()), name));
    return column;
}

}  // namespace quillmatch
