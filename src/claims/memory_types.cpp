// The memory-type registry: constant tables, compared byte for byte.
#include "claims/memory_types.hpp"

namespace qm::memory_types {

bool is_valid_memory_type(std::string_view value) noexcept {
    for (std::string_view t : kValidMemoryTypes) {
        if (t == value) return true;
    }
    return false;
}

std::optional<std::string_view> map_type_to_category(std::string_view value) noexcept {
    for (const auto& [type, category] : kTypeToCategory) {
        if (type == value) return category;
    }
    return std::nullopt;
}

}  // namespace qm::memory_types
