// The batch functions: levenshtein_batch, damerau_batch and jaro_winkler_batch. Each takes its
// candidates in (candidates.hpp), scores them detached from the interpreter from
// release_threshold candidates on, and gives a list of one result per candidate.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstring>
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

// Many candidates are scored detached so that other threads run meanwhile. Only the list, the
// UTF-8 buffers and the result's slots (which no other thread can reach) are read or written
// then; the references are released after re-attaching (by the caller, or when `inputs` ends
// as a fault passes through).
template <class Score, class Value>
void score_candidates(BatchInputs& inputs, const Score& score, std::span<Value> scores) {
    const auto score_views = [&] { score(inputs.candidates.views(), inputs.candidates.units(), scores); };
    if (inputs.candidates.size() < release_threshold) return score_views();
    const DetachedScope detached;
    score_views();
}

// A missing candidate (a null of an Arrow column) has None for its result. A list without
// nulls (every list of str) fills its items without asking for each.
// `after(i)` runs once slot i holds its object.
template <class Value, class MakeItem, class After>
void fill_items(PyObject** items, std::size_t count, const NullFlags& nulls, MakeItem& make_item,
                std::size_t& filled, After&& after) {
    for (; filled < count; ++filled) {
        Value value;
        std::memcpy(&value, items + filled, sizeof value);
        PyObject* const item = !nulls.empty() && nulls[filled] != 0 ? Py_NewRef(Py_None) : make_item(value);
        // Only a failed item calls out, to fault (a call for every item cost 3% of a batch).
        if (item == nullptr) [[unlikely]] static_cast<void>(require_object(item));
        items[filled] = item;
        after(filled);
    }
}

// The result list of scores kept apart from it.
template <class Value, class MakeItem>
OwnedRef list_of_scores(std::span<const Value> scores, const NullFlags& nulls, MakeItem& make_item) {
    OwnedRef list = require_object(PyList_New(static_cast<Py_ssize_t>(scores.size())));
    PyObject** const items = reinterpret_cast<PyListObject*>(list.get())->ob_item;
    quillmatch_core::advise_huge_pages(items, scores.size() * sizeof(PyObject*));
    for (std::size_t index = 0; index < scores.size(); ++index) {
        items[index] = !nulls.empty() && nulls[index] != 0 ? Py_NewRef(Py_None)
                                                           : require_object(make_item(scores[index])).release();
    }
    return list;
}

// A batch's result list whose slots hold the scores themselves first: the core writes each
// candidate's score into its slot, and each slot then becomes the object for its score, in
// place. So no array of scores is kept beside the list: at ten million candidates that array
// was a fifth of what a call holds at its peak, written once and read once. The list is
// untracked until every slot holds an object, so the collector never visits it, and only this
// holds it; when a fault passes through first, the slots not yet objects are cleared before
// the list goes. The interpreter maps the items of a list of millions afresh, in ordinary
// pages that each fault when first filled (a tenth of a batch over ten million words): the
// kernel is asked for huge pages there first.
template <class Value>
class ResultSlots {
public:
    // A score takes no more room than a reference (on 32 bits a double does not fit: those
    // batches keep the scores apart, below).
    static constexpr bool fits = sizeof(Value) <= sizeof(PyObject*) && alignof(Value) <= alignof(PyObject*);

    explicit ResultSlots(std::size_t count)
        : list_(require_object(PyList_New(static_cast<Py_ssize_t>(count)))), count_(count) {
        PyObject_GC_UnTrack(list_.get());
        quillmatch_core::advise_huge_pages(items(), count * sizeof(PyObject*));
    }
    ResultSlots(const ResultSlots&) = delete;
    ResultSlots& operator=(const ResultSlots&) = delete;
    ~ResultSlots() {
        if (list_) std::fill(items() + filled_, items() + count_, nullptr);
    }

    // The slots as the core's scores: their memory only, no object in them is read.
    std::span<Value> scores() noexcept { return {reinterpret_cast<Value*>(items()), count_}; }

    template <class MakeItem>
    OwnedRef fill(const NullFlags& nulls, MakeItem& make_item) {
        fill_items<Value>(items(), count_, nulls, make_item, filled_, [](std::size_t) {});
        PyObject_GC_Track(list_.get());
        return std::move(list_);
    }

    // The same, giving each candidate's reference back as its slot is filled (a list of str has
    // no nulls). When making an object faults, the slots from that one on are cleared and its
    // reference and those after it are given back as the fault passes, each exactly once.
    template <class MakeItem>
    OwnedRef fill_releasing(CandidateList& candidates, MakeItem& make_item) {
        const ReleasedBefore released{candidates, filled_};
        fill_items<Value>(items(), count_, NullFlags(), make_item, filled_,
                          [&candidates](std::size_t i) { candidates.release_one(i); });
        PyObject_GC_Track(list_.get());
        return std::move(list_);
    }

private:
    // Tells the candidates, on every way out, how many of their references went back.
    struct ReleasedBefore {
        CandidateList& candidates;
        const std::size_t& filled;
        ~ReleasedBefore() { candidates.mark_released(filled); }
    };

    PyObject** items() const noexcept { return reinterpret_cast<PyListObject*>(list_.get())->ob_item; }

    OwnedRef list_;
    std::size_t count_;
    std::size_t filled_ = 0;
};

// Gives the call's references back (after re-attaching: this runs attached).
void give_back(BatchInputs&& inputs) noexcept {
    const BatchInputs dropped = std::move(inputs);
}

// From this many candidates on, a list of strings spread through memory no longer stays in the
// last-level cache from the intake to the release (about 100,000 names on the machine measured).
constexpr std::size_t spread_list_size = std::size_t{1} << 17;

// Whether the references go back in the pass that fills the result: for a long list that holds
// strings that are not ASCII (code units kept: a list of names, each string its own object),
// each header that pass asks for arrives while it makes the results before it, 0.95 to 0.97 of
// the time over 200,000 names. Shorter lists stay in the cache, where the two short passes, the
// references first, keep more loads in flight than the one long one (1.00 to 1.02 at 20,000 to
// 100,000 names), as they do for a list of ASCII words drawn from a vocabulary at any length
// (1.03 to 1.07 over a million words).
bool releases_while_filling(const CandidateList& candidates) noexcept {
    return candidates.size() >= spread_list_size && candidates.holds_objects() && !candidates.units().empty();
}

// What the three batch bodies share after conversion: scoring (detached for many candidates)
// into the result's slots, or into scores kept apart where a score does not fit a slot.
template <class Value, class Score, class MakeItem>
OwnedRef run_batch(BatchInputs inputs, const Score& score, MakeItem&& make_item) {
    const std::size_t count = inputs.candidates.size();
    const NullFlags nulls = inputs.candidates.take_null_flags();
    if constexpr (ResultSlots<Value>::fits) {
        ResultSlots<Value> slots(count);
        score_candidates(inputs, score, slots.scores());
        if (releases_while_filling(inputs.candidates)) return slots.fill_releasing(inputs.candidates, make_item);
        give_back(std::move(inputs));
        return slots.fill(nulls, make_item);
    } else {
        quillmatch_core::Vector<Value> scores(count);
        score_candidates(inputs, score, std::span(scores));
        give_back(std::move(inputs));
        return list_of_scores(std::span<const Value>(scores), nulls, make_item);
    }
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
    const auto score = [&query](std::span<const std::string_view> views, quillmatch_core::CandidateUnits units,
                                std::span<std::size_t> distances) { query.distances(views, units, distances); };
    return run_batch<std::size_t>(std::move(inputs), score, DistanceItems());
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
    const auto score = [&query](std::span<const std::string_view> views, quillmatch_core::CandidateUnits units,
                                std::span<double> scores) { query->similarities(views, units, scores); };
    const std::size_t count = inputs.candidates.size();
    return run_batch<double>(std::move(inputs), score, SimilarityItems(count));
}

}  // namespace quillmatch
