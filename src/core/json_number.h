#pragma once

#include "core/json.h"

#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace JsonUtil {

// A number from outside read as T: integers in T's range, and reals without a
// fraction in that range. None for anything else (1e300, 3e9 as int, 2.5,
// text), so no out-of-range conversion ever happens.
template <typename T> std::optional<T> integer(const Json &value)
{
    static_assert(std::is_integral_v<T>);
    if (value.is_number_unsigned()) {
        const auto n = value.get<Json::number_unsigned_t>();
        return std::in_range<T>(n) ? std::optional<T>(T(n)) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<Json::number_integer_t>();
        return std::in_range<T>(n) ? std::optional<T>(T(n)) : std::nullopt;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Both bounds are powers of two, so exact as doubles.
        const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double lower = std::is_signed_v<T> ? -upper : 0.0;
        if (!std::isfinite(d) || d != std::trunc(d) || d < lower || d >= upper)
            return std::nullopt;
        return T(d);
    }
    return std::nullopt;
}

// As integer(), but a real in T's range is cut to its whole part (2.7 gives
// 2): for counts and durations other programs may write as reals.
template <typename T> std::optional<T> wholePart(const Json &value)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        return std::isfinite(d) ? integer<T>(Json(std::trunc(d))) : std::nullopt;
    }
    return integer<T>(value);
}

// A member of an object read as by integer(); none when absent.
template <typename T> std::optional<T> integer(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : integer<T>(*it);
}

} // namespace JsonUtil
