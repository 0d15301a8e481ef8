// The batch functions: levenshtein_batch, damerau_batch and jaro_winkler_batch. Each takes its
// candidates in (candidates.hpp), scores them detached from the interpreter from
// release_threshold candidates on, and gives a list of one result per candidate.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "binding.hpp"
#include "candidates.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "functions.hpp"
#include "python_ref.hpp"
#include "quillmatch_core/damerau.hpp"
#include "quillmatch_core/errors.hpp"
#include "quillmatch_core/fault.hpp"
#include "quillmatch_core/jaro_winkler.hpp"
#include "quillmatch_core/levenshtein.hpp"
#include "quillmatch_core/memory.hpp"

namespace quillmatch {
namespace {

struct BatchInputs {
    BorrowedText query;
    CandidateList candidates;
};

// Binds and converts a batch's arguments: the query and the candidates first, then the options
// of OptionKinds. Gives the inputs and the options' values.
template <class... OptionKinds>
auto convert_batch_arguments(const FunctionRecord<BorrowedTextArg, CandidatesArg, OptionKinds...>& record,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
    -> PyResult<std::pair<BatchInputs, std::tuple<typename OptionKinds::type...>>> {
    QM_TRY(arguments, convert_arguments(record, args, nargs, kwnames));
    return std::apply(
        [](BorrowedText& query, CandidateList& candidates, typename OptionKinds::type&... options) {
            return std::pair(BatchInputs{std::move(query), std::move(candidates)}, std::tuple(options...));
        },
        arguments);
}

template <class Score>
auto score_views(const BatchInputs& inputs, const Score& score) {
    return score(inputs.query.view, inputs.candidates.views(), inputs.candidates.units());
}

// Many candidates are scored detached so that other threads run meanwhile. Only the list and
// the UTF-8 buffers are read then; the references are released after re-attaching, when
// `inputs` ends, also when a fault passes through.
template <class Score>
auto score_candidates(BatchInputs inputs, const Score& score) {
    if (inputs.candidates.size() < release_threshold) return score_views(inputs, score);
    const DetachedScope detached;
    return score_views(inputs, score);
}

// A missing candidate (a null of an Arrow column) has None for its result. A list without
// nulls (every list of str) fills its items without asking for each. The interpreter maps the
// items of a list of millions afresh, in ordinary pages that each fault when first filled (a
// tenth of a batch over ten million words): the kernel is asked for huge pages there first.
template <class Value, class MakeItem>
OwnedRef make_result_list(std::span<const Value> values, const NullFlags& nulls, MakeItem&& make_item) {
    OwnedRef list = require_object(PyList_New(static_cast<Py_ssize_t>(values.size())));
    PyObject* const items = list.get();
    quillmatch_core::advise_huge_pages(reinterpret_cast<PyListObject*>(items)->ob_item, values.size() * sizeof(PyObject*));
    if (nulls.empty()) {
        for (std::size_t index = 0; index < values.size(); ++index) {
            PyObject* const item = make_item(values[index]);
            // Only a failed item calls out, to fault (a call for every item cost 3% of a batch).
            if (item == nullptr) [[unlikely]] static_cast<void>(require_object(item));
            PyList_SET_ITEM(items, static_cast<Py_ssize_t>(index), item);
        }
        return list;
    }
    for (std::size_t index = 0; index < values.size(); ++index) {
        PyObject* const item = nulls[index] != 0 ? Py_NewRef(Py_None) : require_object(make_item(values[index])).release();
        PyList_SET_ITEM(items, static_cast<Py_ssize_t>(index), item);
    }
    return list;
}

// What the three batch bodies share after conversion: scoring (detached for many candidates)
// and the result list of one item per candidate.
template <class Score, class MakeItem>
OwnedRef run_batch(BatchInputs inputs, const Score& score, MakeItem&& make_item) {
    const std::size_t count = inputs.candidates.size();
    const NullFlags nulls = inputs.candidates.take_null_flags();
    const auto scores = score_candidates(std::move(inputs), score);
    quillmatch_core::check(scores.size() == count, "a batch gave a different number of results than candidates");
    return make_result_list(std::span(scores), nulls, std::forward<MakeItem>(make_item));
}

// The ints of a list of distances. Distances are small and repeat, and for every value up to
// 256 the interpreter's PyLong_FromUnsignedLongLong gives one and the same immortal object: each
// of those is asked for once per list and shared by its entries, every other value is made
// for its entry.
class DistanceItems {
public:
    PyObject* operator()(std::size_t value) {
        if (value < shared_.size()) [[likely]] {
            if (PyObject* const shared = shared_[value].get()) [[likely]] return Py_NewRef(shared);
            return Py_NewRef((shared_[value] = require_object(PyLong_FromUnsignedLongLong(value))).get());
        }
        return PyLong_FromUnsignedLongLong(value);
    }

private:
    std::array<OwnedRef, 257> shared_;
};

// The floats of a list of similarities. One query against many candidates gives few distinct
// scores (they follow from a handful of small counts), so each float made is remembered by its
// bits in a small direct-mapped table, and the entries of one value share it while it stays
// there: most entries then cost a reference instead of an object. Floats are immutable, so a
// shared one reads exactly as a fresh one would.
class SimilarityItems {
public:
    explicit SimilarityItems(std::size_t count)
        : slots_(std::bit_ceil(std::clamp<std::size_t>(count, 2, most_slots))),
          slot_shift_(64 - std::countr_zero(slots_.size())) {}

    PyObject* operator()(double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        // The top bits of the product, which every bit of the value reaches.
        Slot& slot = slots_[static_cast<std::size_t>((bits * 0x9E37'79B9'7F4A'7C15u) >> slot_shift_)];
        if (slot.object && slot.bits == bits) return Py_NewRef(slot.object.get());
        OwnedRef made = require_object(PyFloat_FromDouble(value));
        slot.bits = bits;
        slot.object = OwnedRef::borrow(made.get());
        return made.release();
    }

private:
    static constexpr std::size_t most_slots = 4096;

    struct Slot {
        std::uint64_t bits = 0;
        OwnedRef object;
    };
    quillmatch_core::Vector<Slot> slots_;
    int slot_shift_;
};

using DistanceBatchRecord = FunctionRecord<BorrowedTextArg, CandidatesArg, BoolArg>;

// The query is prepared before any candidate is scored, as for the similarities below.
template <class Query>
PyResult<OwnedRef> distance_batch_body(const DistanceBatchRecord& record, PyObject* const* args, Py_ssize_t nargs,
                                       PyObject* kwnames) {
    QM_TRY(arguments, convert_batch_arguments(record, args, nargs, kwnames));
    auto& [inputs, options] = arguments;
    const auto [case_insensitive] = options;
    const Query query = Query::create(inputs.query.view, case_insensitive);
    const auto score = [&query](std::string_view, std::span<const std::string_view> views,
                                quillmatch_core::CandidateUnits units) {
        quillmatch_core::Vector<std::size_t> distances(views.size());
        query.distances(views, units, distances);
        return distances;
    };
    return run_batch(std::move(inputs), score, DistanceItems());
}

}  // namespace

PyResult<OwnedRef> levenshtein_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_batch_body<quillmatch_core::LevenshteinQuery>(levenshtein_batch_record, args, nargs, kwnames);
}

PyResult<OwnedRef> damerau_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return distance_batch_body<quillmatch_core::DamerauQuery>(damerau_batch_record, args, nargs, kwnames);
}

// The prefix scale is checked, and the query prepared, before any candidate is scored: scoring
// a prepared query cannot fail.
PyResult<OwnedRef> jaro_winkler_batch_body(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    QM_TRY(arguments, convert_batch_arguments(jaro_winkler_batch_record, args, nargs, kwnames));
    auto& [inputs, options] = arguments;
    const auto [p, case_insensitive] = options;
    const auto query = quillmatch_core::JaroWinklerQuery::create(inputs.query.view, p, case_insensitive);
    if (!query) return std::unexpected(make_error(PyExc_ValueError, quillmatch_core::to_text(query.error())));
    const auto score = [&query](std::string_view, std::span<const std::string_view> views,
                                quillmatch_core::CandidateUnits units) {
        quillmatch_core::Vector<double> scores(views.size());
        query->similarities(views, units, scores);
        return scores;
    };
    const std::size_t count = inputs.candidates.size();
    return run_batch(std::move(inputs), score, SimilarityItems(count));
}

}  // namespace quillmatch
