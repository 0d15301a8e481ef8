#include "prepared_pair.hpp"

#include "text/lowercase.hpp"
#include "text/utf8.hpp"

namespace quillmatch_core {

PreparedPair prepare_pair(std::string_view str_1, std::string_view str_2,
                          std::optional<bool> case_insensitive) {
    PreparedPair pair;
    if (case_insensitive.value_or(false)) {
        pair.folded_ = true;
        pair.owned_1_ = to_lowercase(str_1);
        pair.owned_2_ = to_lowercase(str_2);
    } else {
        pair.view_1_ = str_1;
        pair.view_2_ = str_2;
    }
    const std::string_view text_1 = pair.text_1();
    const std::string_view text_2 = pair.text_2();
    const bool ascii_1 = is_ascii(text_1);
    pair.ascii = ascii_1 && is_ascii(text_2);
    if (pair.ascii) {
        pair.len_1 = text_1.size();
        pair.len_2 = text_2.size();
    } else {
        // An ASCII text_1 has as many code points as bytes: no need to count them.
        pair.len_1 = ascii_1 ? text_1.size() : count_code_points(text_1);
        pair.len_2 = count_code_points(text_2);
    }
    return pair;
}

}  // namespace quillmatch_core
