#include "MidiBytes.h"

namespace sim
{
namespace
{
int digitValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';

    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;

    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;

    return -1;
}
} // namespace

std::string hex (const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve (bytes.size() * 2);

    for (auto b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }

    return text;
}

std::optional<Bytes> unhex (std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;

    Bytes bytes;
    bytes.reserve (text.size() / 2);

    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        const auto high = digitValue (text[i]);
        const auto low = digitValue (text[i + 1]);

        if (high < 0 || low < 0)
            return std::nullopt;

        bytes.push_back ((std::uint8_t) (high * 16 + low));
    }

    return bytes;
}

bool isSysExOrPiece (const Bytes& bytes)
{
    return !bytes.empty() && (bytes.front() == 0xf0 || bytes.front() == 0xf7 || bytes.front() < 0x80);
}
} // namespace sim
