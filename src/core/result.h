/*
 * Carries either a value or an Error back to the caller, who tests the outcome before taking it
 * out. Both forms work alike: is_ok, is_err or a bool test picks the branch, then unwrap or
 * unwrap_err hands out the matching side. Asking for the wrong side throws std::runtime_error, so
 * an unchecked failure surfaces as an exception.
 */
#pragma once
// The outcome of an operation of the network, handshake and command-line
// layers: a value, or an error with a user-readable message.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace vorn {

struct Error {
    std::string message;
    std::int32_t code = 0;

    Error() = default;
    explicit Error(std::string msg, std::int32_t c = 0) : message(std::move(msg)), code(c) {}
};

template <typename T>
class Result {
public:
    // The alternative is picked by index, not by conversion, so a T that can itself be built from
    // an Error still lands in slot 0.
    Result(const T& value) : m_data(std::in_place_index<0>, value) {}
    Result(T&& value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(const Error& error) : m_data(std::in_place_index<1>, error) {}
    Result(Error&& error) : m_data(std::in_place_index<1>, std::move(error)) {}

    static Result ok(T value) { return Result(std::move(value)); }
    static Result err(std::string message) { return Result(Error(std::move(message))); }

    bool is_ok() const { return m_data.index() == 0; }
    bool is_err() const { return m_data.index() == 1; }
    // Tells success, not the held value: a Result of bool made with ok(false) still tests true.
    explicit operator bool() const { return is_ok(); }

    T& unwrap()
    {
        if (is_err())
            throw std::runtime_error("Result::unwrap() called on error: " + std::get<1>(m_data).message);
        return std::get<0>(m_data);
    }
    // Casting const away only reuses the check above, which modifies nothing; the caller gets a
    // const reference.
    const T& unwrap() const { return const_cast<Result*>(this)->unwrap(); }

    Error& unwrap_err()
    {
        if (is_ok())
            throw std::runtime_error("Result::unwrap_err() called on success");
        return std::get<1>(m_data);
    }
    const Error& unwrap_err() const { return const_cast<Result*>(this)->unwrap_err(); }

private:
    std::variant<T, Error> m_data;
};

// Success without a value (sends, starts).
template <>
class Result<void> {
public:
    Result() = default;
    Result(const Error& error) : m_error(error), m_failed(true) {}
    Result(Error&& error) : m_error(std::move(error)), m_failed(true) {}

    static Result ok() { return Result(); }
    static Result err(std::string message) { return Result(Error(std::move(message))); }

    bool is_ok() const { return !m_failed; }
    bool is_err() const { return m_failed; }
    explicit operator bool() const { return is_ok(); }

    void unwrap() const
    {
        if (m_failed)
            throw std::runtime_error("Result::unwrap() called on error: " + m_error.message);
    }

    const Error& unwrap_err() const
    {
        if (!m_failed)
            throw std::runtime_error("Result::unwrap_err() called on success");
        return m_error;
    }

private:
    // Meaningful only while m_failed is true; a default-built success holds an empty message and
    // code 0.
    Error m_error;
    bool m_failed = false;
};

} // namespace vorn
