/*
 * Holds 16 bytes as a value that can be compared, hashed, printed and read back. Text from
 * to_string goes through parse to the same bytes, and generate fills new ones. Both Qt and
 * standard hash containers end in the one hash method, so equal ids agree in either kind.
 */
#pragma once
// A 16-byte identifier of devices, peers, pages and connections, with the
// 36-character lower-case text form used everywhere in Vorn.

#include <QMetaType>
#include <QRandomGenerator>
#include <QHashFunctions>

#include <array>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

class Uuid {
public:
    std::array<std::uint8_t, 16> bytes{};

    Uuid() = default;
    explicit Uuid(const std::array<std::uint8_t, 16>& b) : bytes(b) {}

    friend bool operator==(const Uuid&, const Uuid&) = default;
    // Compares byte by byte from the first, which is also the order of the to_string texts.
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

    bool is_nil() const { return *this == Uuid{}; }

    // Dashes may stand anywhere; each byte pair is read like strtoul base 16.
    static std::optional<Uuid> parse(std::string_view text)
    {
        std::string hex;
        hex.reserve(32);
        for (char c : text) {
            if (c != '-')
                hex.push_back(c);
        }
        // Counted without dashes, so the index 2 * k + 1 below stays within 31.
        if (hex.size() != 32)
            return std::nullopt;
        Uuid id;
        for (std::size_t k = 0; k < 16; ++k) {
            const char pair[3] = {hex[2 * k], hex[2 * k + 1], '\0'};
            char* end = nullptr;
            const unsigned long value = std::strtoul(pair, &end, 16);
            // True only when no digit was read: "zz" is refused, while "4g" stops after the 4 and
            // gives 0x04.
            if (end == pair)
                return std::nullopt;
            id.bytes[k] = static_cast<std::uint8_t>(value);
        }
        return id;
    }

    // Random version-4 identifier from the operating system's secure source,
    // so ids of devices and pages are neither predictable nor colliding.
    static Uuid generate()
    {
        Uuid id;
        QRandomGenerator* rng = QRandomGenerator::system();
        for (int half = 0; half < 2; ++half) {
            quint64 word = rng->generate64();
            for (int i = 0; i < 8; ++i) {
                id.bytes[half * 8 + i] = static_cast<std::uint8_t>(word & 0xff);
                word >>= 8;
            }
        }
        // Fixes the version and variant bits last, over the random ones: 0xFF becomes 0x4F here
        // and 0xBF in byte 8.
        id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
        id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
        return id;
    }

    std::string to_string() const
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        out.reserve(36);
        for (std::size_t k = 0; k < 16; ++k) {
            if (k == 4 || k == 6 || k == 8 || k == 10)
                out.push_back('-');
            out.push_back(digits[bytes[k] >> 4]);
            out.push_back(digits[bytes[k] & 0x0f]);
        }
        return out;
    }

    std::size_t hash() const
    {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        // Counting down puts byte 0 in the lowest bits, whatever the machine's byte order.
        for (int i = 7; i >= 0; --i) {
            a = (a << 8) | bytes[static_cast<std::size_t>(i)];
            b = (b << 8) | bytes[static_cast<std::size_t>(i + 8)];
        }
        std::uint64_t h = a + 0x9e3779b9ULL;
        h ^= b + 0x9e3779b9ULL + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

inline size_t qHash(const Uuid& id, size_t seed = 0) noexcept
{
    // The leading :: is needed, since inside vorn this overload hides Qt's own.
    return ::qHash(static_cast<quint64>(id.hash()), seed);
}

} // namespace vorn

template <>
struct std::hash<vorn::Uuid> {
    std::size_t operator()(const vorn::Uuid& id) const noexcept { return id.hash(); }
};

// Lets a QVariant hold the id; the macro must stand outside the namespace.
Q_DECLARE_METATYPE(vorn::Uuid)
