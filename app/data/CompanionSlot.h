#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

namespace norvash {

// One column slot of a partial row: absent (the column is not written) or
// present with a value. For a NULL-able column T is std::optional<X>, and a
// present std::nullopt writes SQL NULL:
//   Slot<std::optional<QString>> sessionId;   // absent
//   sessionId = std::nullopt;                 // present null: clears the column
//   sessionId = QStringLiteral("s1");         // present value
template<typename T>
class Slot {
public:
    Slot() = default;

    template<typename U>
        requires(!std::same_as<std::remove_cvref_t<U>, Slot> && std::constructible_from<T, U &&>)
    Slot(U &&value) // NOLINT(google-explicit-constructor): slots are assigned like plain fields
        : m_value(std::in_place, std::forward<U>(value))
    {
    }

    bool isPresent() const { return m_value.has_value(); }
    const T &value() const { return *m_value; }

    friend bool operator==(const Slot &, const Slot &) = default;

private:
    std::optional<T> m_value;
};

} // namespace norvash
