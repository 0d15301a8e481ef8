#include "quillmatch_core/common.hpp"
