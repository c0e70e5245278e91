#pragma once

// Reading integers from model-file JSON without undefined behaviour: the JSON
// library converts a number to int with a plain cast, which is undefined for
// values outside the int range (1e25 in a damaged file).

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nam
{
// The number truncated to int, as the library would give it. Throws
// std::runtime_error naming `what` when it does not fit; non-numbers fail with
// the library's own type error.
inline int json_to_int(const nlohmann::json& value, const std::string& what)
{
    bool fits = true;
    if (value.is_number_unsigned())
        fits = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    else if (value.is_number_integer())
    {
        const auto v = value.get<std::int64_t>();
        fits = v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    }
    else if (value.is_number_float())
    {
        const double v = std::trunc(value.get<double>());
        fits = std::isfinite(v) && v >= static_cast<double>(std::numeric_limits<int>::min())
               && v <= static_cast<double>(std::numeric_limits<int>::max());
    }
    if (!fits)
        throw std::runtime_error(what + ": " + value.dump() + " is out of the integer range");
    return value.get<int>();
}

inline std::vector<int> json_to_int_vector(const nlohmann::json& value, const std::string& what)
{
    if (!value.is_array())
        return value.get<std::vector<int>>(); // the library's type error
    std::vector<int> result;
    result.reserve(value.size());
    for (const auto& element : value)
        result.push_back(json_to_int(element, what));
    return result;
}
} // namespace nam
