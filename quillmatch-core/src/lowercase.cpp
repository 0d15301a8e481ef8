#include "quillmatch_core/lowercase.hpp"

namespace quillmatch_core {

// Interim: ASCII letters only, until the generated Unicode table lands.
const std::string_view lowercase_unicode_version = "ASCII";

String to_lowercase(std::string_view text) {
    String folded(text);
    for (char& byte : folded) {
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + 32);
    }
    return folded;
}

}  // namespace quillmatch_core
