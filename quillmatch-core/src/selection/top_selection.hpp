// Keeping the best matches of a run of candidates: the order of matches of each kind of score
// (ties go to the lower index), the threshold a candidate must pass to enter, which tightens once
// `limit` matches are held, and the merge of the selections of several runs.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "quillmatch_core/memory.hpp"
#include "quillmatch_core/selection.hpp"

namespace quillmatch_core::selection {

// Distances: the smaller is better.
struct DistanceOrder {
    using Score = std::size_t;

    static bool better(const Match<Score>& a, const Match<Score>& b) noexcept {
        return a.score < b.score || (a.score == b.score && a.index < b.index);
    }

    // The distances that may still enter: at most `most` (any without it), none when closed.
    struct Threshold {
        std::optional<std::size_t> most;
        bool closed = false;

        bool admits(Score score) const noexcept { return !closed && (!most || score <= *most); }
        // What the scorer may ignore: distances above this bound.
        std::optional<std::size_t> bound() const noexcept { return most; }
    };

    static Threshold from_cutoff(std::optional<Score> cutoff) noexcept { return {cutoff}; }

    // With the selection full and its worst `worst`, a later candidate (a higher index) enters
    // only when strictly closer; nothing is closer than 0.
    static Threshold tightened(const Threshold& threshold, Score worst) noexcept {
        if (worst == 0) return {threshold.most, true};
        return {std::min(threshold.most.value_or(worst - 1), worst - 1), threshold.closed};
    }
};

// Similarities: the larger is better.
struct SimilarityOrder {
    using Score = double;

    static bool better(const Match<Score>& a, const Match<Score>& b) noexcept {
        return a.score > b.score || (a.score == b.score && a.index < b.index);
    }

    // The similarities that may still enter: not below `value` while `inclusive` (the cutoff, under
    // which a NaN lets everything in), above it once tightened by a full selection; none when
    // closed. A similarity has no best value to close on that its rounding could not pass.
    struct Threshold {
        double value = 0.0;
        bool inclusive = true;
        bool present = false;
        bool closed = false;

        bool admits(Score score) const noexcept {
            if (closed) return false;
            if (!present) return true;
            return inclusive ? !(score < value) : score > value;
        }
        // What the scorer may ignore: similarities below this floor.
        std::optional<double> bound() const noexcept {
            if (!present || std::isnan(value)) return std::nullopt;
            return value;
        }
    };

    static Threshold from_cutoff(std::optional<Score> cutoff) noexcept {
        if (!cutoff) return {};
        return {*cutoff, true, true, false};
    }

    // A later candidate enters only when strictly more alike than the worst held; the cutoff stays
    // when it is the stricter of the two.
    static Threshold tightened(const Threshold& threshold, Score worst) noexcept {
        if (threshold.present && threshold.inclusive && threshold.value > worst) return threshold;
        if (threshold.present && !threshold.inclusive && threshold.value >= worst) return threshold;
        return {worst, false, true, threshold.closed};
    }
};

// The best `limit` matches (all of them without a limit) among candidates offered in increasing
// index order, held as a heap whose top is the worst held, so that each candidate costs one
// comparison with the threshold and only an entering one a heap step.
template <class Order>
class TopSelection {
public:
    using Score = typename Order::Score;
    using Threshold = typename Order::Threshold;

    TopSelection(std::optional<std::size_t> limit, std::optional<Score> cutoff, std::size_t candidates)
        : limit_(limit), threshold_(Order::from_cutoff(cutoff)) {
        held_.reserve(limit ? std::min(*limit, candidates) : 0);
        if (limit_ == 0) threshold_ = closed_threshold();
    }

    const Threshold& threshold() const noexcept { return threshold_; }
    // True when no later candidate can enter any more.
    bool closed() const noexcept { return threshold_.closed; }

    void offer(Score score, std::size_t index) {
        if (!threshold_.admits(score)) return;
        const Match<Score> match{score, index};
        if (!limit_) {
            held_.push_back(match);
            return;
        }
        if (held_.size() == *limit_) {
            std::ranges::pop_heap(held_, Order::better);
            held_.back() = match;
        } else {
            held_.push_back(match);
        }
        std::ranges::push_heap(held_, Order::better);
        if (held_.size() == *limit_) threshold_ = Order::tightened(threshold_, held_.front().score);
    }

    // The matches held, best first.
    Vector<Match<Score>> take_sorted() && {
        if (limit_) {
            std::ranges::sort_heap(held_, Order::better);
        } else {
            std::ranges::sort(held_, Order::better);
        }
        return std::move(held_);
    }

private:
    static Threshold closed_threshold() noexcept {
        Threshold closed{};
        closed.closed = true;
        return closed;
    }

    std::optional<std::size_t> limit_;
    Threshold threshold_;
    Vector<Match<Score>> held_;
};

// The selections of consecutive runs of candidates, each best first, as one: best first, at most
// `limit`. Each match keeps the index it was given, so the result is what one run over all the
// candidates would have selected.
template <class Order>
Vector<Match<typename Order::Score>> merge_selections(std::span<Vector<Match<typename Order::Score>>> parts,
                                                      std::optional<std::size_t> limit) {
    using Matches = Vector<Match<typename Order::Score>>;
    Matches merged;
    for (Matches& part : parts) {
        const std::size_t room = std::min(limit.value_or(merged.size() + part.size()), merged.size() + part.size());
        Matches next;
        next.reserve(room);
        auto held = merged.begin();
        auto added = part.begin();
        while (next.size() < room) {
            const bool take_held =
                added == part.end() || (held != merged.end() && Order::better(*held, *added));
            next.push_back(take_held ? *held++ : *added++);
        }
        merged.swap(next);
        Matches().swap(part);
    }
    return merged;
}

}  // namespace quillmatch_core::selection
