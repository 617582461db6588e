/*
 * byte_reader.cpp - the bounds-checked reads: past the end, a read gives
 * zeros and the reader is no longer ok().
 */
#include "platform/linux/res/byte_reader.h"

namespace strellan {

namespace {

constexpr std::uint16_t kOrdinalMark = 0xFFFF;
/* U+FFFD in UTF-8: what stands for a character outside ASCII. */
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

} // namespace

bool ByteReader::need(std::size_t n)
{
    // Written as a subtraction so a huge n cannot overflow pos_ + n; need and Seek keep pos_ from
    // passing the end.
    if (!ok_ || bytes_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t ByteReader::U8()
{
    return need(1) ? bytes_[pos_++] : 0;
}

std::uint16_t ByteReader::U16()
{
    if (!need(2))
        return 0;
    auto v = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
}

std::uint32_t ByteReader::U32()
{
    // Low word first, so bytes 01 02 03 04 read 0x04030201; a half that runs past the end reads as
    // 0.
    std::uint32_t lo = U16();
    std::uint32_t hi = U16();
    return lo | hi << 16;
}

Bytes ByteReader::Take(std::size_t n)
{
    if (!need(n))
        return {};
    Bytes b = bytes_.subspan(pos_, n);
    pos_ += n;
    return b;
}

void ByteReader::Seek(std::size_t offset)
{
    // Once failed, it stays failed; an offset equal to the size is allowed and leaves the reader
    // at its end.
    if (!ok_ || offset > bytes_.size())
        ok_ = false;
    else
        pos_ = offset;
}

std::string ByteReader::Utf16z()
{
    std::string out;
    // Stops at the NUL or the first failed read, so an unterminated string fails the reader but
    // keeps the characters before it.
    for (std::uint16_t c = U16(); ok_ && c != 0; c = U16()) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += kReplacementCharacter;
    }
    return out;
}

std::optional<std::uint16_t> ByteReader::OrdinalOrString(std::string* text)
{
    std::size_t start = pos_;
    if (U16() == kOrdinalMark)
        return U16();
    // Not an ordinal, so the reader goes back and the first word is read as the string's first
    // character; a first word of 0 gives the empty string.
    Seek(start);
    std::string s = Utf16z();
    if (text)
        *text = std::move(s);
    return std::nullopt;
}

} // namespace strellan
