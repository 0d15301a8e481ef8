// The Arrow C data interface and its stream interface: the ABI-stable structures through which
// any Arrow library hands over a column without copying it. Declared here from the interface's
// documentation, so the module needs no Arrow library to build or to import. The guards are the
// ones the interface names, so another declaration of the same structures may come first.
#pragma once

#include <cstdint>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

// The type of a column: `format` is a short string ("u" is utf8), the rest describes nested and
// dictionary types, which the string types do not have.
struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    std::int64_t flags;
    std::int64_t n_children;
    ArrowSchema** children;
    ArrowSchema* dictionary;
    // Null once released; the consumer calls it exactly once.
    void (*release)(ArrowSchema*);
    void* private_data;
};

// The data of a column: `length` rows starting at row `offset` of the buffers, whose number and
// meaning the type's layout gives (buffer 0 is the validity bitmap).
struct ArrowArray {
    std::int64_t length;
    std::int64_t null_count;
    std::int64_t offset;
    std::int64_t n_buffers;
    std::int64_t n_children;
    const void** buffers;
    ArrowArray** children;
    ArrowArray* dictionary;
    void (*release)(ArrowArray*);
    void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

// A sequence of arrays of one schema (the chunks of a chunked array). The callbacks give 0 or an
// errno value; get_next gives an array whose release is null at the end of the stream.
struct ArrowArrayStream {
    int (*get_schema)(ArrowArrayStream*, ArrowSchema* out);
    int (*get_next)(ArrowArrayStream*, ArrowArray* out);
    // The text of the last error (valid until the next call), or null.
    const char* (*get_last_error)(ArrowArrayStream*);
    void (*release)(ArrowArrayStream*);
    void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

}  // extern "C"
