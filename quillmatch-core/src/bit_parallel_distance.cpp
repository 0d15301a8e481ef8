/*
 * Turns a query into position masks once for a whole batch; a query that is empty, non-ASCII or
 * over 64 bytes gets only its length, text and case option.
 */
#include "bit_parallel_distance.hpp"

#include "lowercase.hpp"

namespace quillmatch_core {

BatchQuery BatchQuery::prepare(std::string_view query, std::optional<bool> case_insensitive) {
    BatchQuery prepared;
    const bool ascii = is_ascii(query);
    prepared.query_len = ascii ? query.size() : count_code_points(query);
    if (ascii && !query.empty() && query.size() <= word_bits) {
        const bool fold = case_insensitive.value_or(false);
        for (std::size_t position = 0; position < query.size(); ++position) {
            const auto byte = static_cast<unsigned char>(query[position]);
            if (fold) {
                // Folding "aB" sets bit 1 under both 'b' and 'B', so a candidate's bytes can index
                // the masks unfolded.
                prepared.masks[ascii_lower(byte)] |= position_bit(position);
                prepared.masks[ascii_upper(byte)] |= position_bit(position);
            } else {
                prepared.masks[byte] |= position_bit(position);
            }
        }
        // The size is at least 1 here, so the subtraction cannot wrap.
        prepared.last_bit = position_bit(query.size() - 1);
        prepared.ascii_fast = true;
    }
    prepared.query = String(query);
    prepared.case_insensitive = case_insensitive;
    return prepared;
}

}  // namespace quillmatch_core
