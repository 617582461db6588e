// The resource readers on hand-made bytes: a .res file's entries, dialog
// templates and icons, whole, odd and broken.
#include "platform/linux/res/dialog_template.h"
#include "platform/linux/res/icon.h"
#include "platform/linux/res/res_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using strellan::Bytes;

// Little-endian bytes, written the way rc and windres write them.
class Writer {
public:
    Writer& u8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    // Low byte first, so u16(0x1030) appends 30 10 and u32 appends four bytes in the same order.
    Writer& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Writer& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Writes each UTF-16 unit and then a zero unit, so u"Play" takes 10 bytes; surrogate pairs
    // stay as two units.
    Writer& utf16(const std::u16string& s)
    {
        for (char16_t c : s)
            u16(c);
        return u16(0);
    }
    // The 0xFFFF marker tells a reader that a numeric ID follows rather than a string, so
    // ordinal(5) is FF FF 05 00.
    Writer& ordinal(std::uint16_t id) { return u16(0xFFFF).u16(id); }
    Writer& raw(const std::vector<std::uint8_t>& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    // Pads with zero bytes up to the next multiple of 4, and adds nothing if the size already is
    // one.
    Writer& align4()
    {
        while (bytes.size() % 4)
            u8(0);
        return *this;
    }

    std::vector<std::uint8_t> bytes;
};

// One .res entry: header (sizes, type, name, flags, language...) and data.
void AddEntry(Writer& res, std::uint16_t type, std::uint16_t name,
              const std::vector<std::uint8_t>& data, std::uint32_t claimedSize = ~0u)
{
    // The header is built apart so that its size is known before the two size fields are written
    // ahead of it.
    Writer header;
    header.ordinal(type).ordinal(name).align4();
    // With two ordinals (8 bytes) and these 16 bytes the header is 24 bytes long, and the header
    // size written below is 8 + 24 = 32.
    header.u32(0).u16(0x1030).u16(0x0409).u32(0).u32(0); // version, flags, language, ...
    // ~0u stands for "use the real size", so a test can claim any data size except that one value.
    res.u32(claimedSize == ~0u ? static_cast<std::uint32_t>(data.size()) : claimedSize);
    res.u32(static_cast<std::uint32_t>(8 + header.bytes.size()));
    // Each entry ends on a 4-byte boundary, so the next entry's sizes start aligned; 3 data bytes
    // get one zero after them.
    res.raw(header.bytes).raw(data).align4();
}

// A .res as windres starts it: an empty entry of type 0.
Writer NewRes()
{
    Writer res;
    AddEntry(res, 0, 0, {});
    return res;
}

// Turns a brace list into a vector, so data can be written inline and compared with EXPECT_EQ.
std::vector<std::uint8_t> Data(std::initializer_list<std::uint8_t> b)
{
    return b;
}

TEST(ResFile, FindsEntriesByTypeAndNameAndSkipsTheOthers)
{
    Writer res = NewRes();
    AddEntry(res, 5, 1000, Data({1, 2, 3})); // odd length: padded
    AddEntry(res, 14, 1000, Data({4, 5}));   // same name, other type
    {                                        // named by string: skipped
        Writer header;
        // "DIALOG" takes 14 bytes and "TUNER" 12, which is 26, padded to 28, plus 16 more; the
        // header size is then 8 + 44 = 52.
        header.utf16(u"DIALOG").utf16(u"TUNER").align4().u32(0).u32(0).u32(0).u32(0);
        res.u32(1).u32(static_cast<std::uint32_t>(8 + header.bytes.size()));
        res.raw(header.bytes).u8(9).align4();
    }
    AddEntry(res, 5, 1001, Data({6, 7, 8, 9}));

    // A miss returns the single byte 0xEE, so it fails the comparison with a readable value
    // instead of dereferencing an empty optional.
    auto found = [&](std::uint16_t type, std::uint16_t name) {
        std::optional<Bytes> b = strellan::FindResource(res.bytes, type, name);
        return b ? std::vector<std::uint8_t>(b->begin(), b->end())
                 : std::vector<std::uint8_t>{0xEE};
    };
    EXPECT_EQ(found(5, 1000), Data({1, 2, 3}));
    EXPECT_EQ(found(14, 1000), Data({4, 5}));
    EXPECT_EQ(found(5, 1001), Data({6, 7, 8, 9}));
    EXPECT_FALSE(strellan::FindResource(res.bytes, 5, 1002));
    EXPECT_FALSE(strellan::FindResource(res.bytes, 3, 1000));
}

TEST(ResFile, AnEntryWhoseSizesReachPastTheFileIsNotRead)
{
    // The data size claims more than the file holds: the entry is refused
    // rather than read past the end, and nothing after it can be found.
    for (std::uint32_t claimed : {5u, 64u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        // The file ends right after the 4 data bytes, so claiming 5 reaches one byte too far; the
        // largest claims check values near the 32-bit limit.
        Writer res = NewRes();
        AddEntry(res, 5, 1000, Data({1, 2, 3, 4}), claimed);
        EXPECT_FALSE(strellan::FindResource(res.bytes, 5, 1000)) << claimed;
    }
    // The header size, likewise.
    Writer res = NewRes();
    // A header size of 0x10000 is followed by only 8 bytes of names.
    res.u32(0).u32(0x10000).ordinal(5).ordinal(1000);
    EXPECT_FALSE(strellan::FindResource(res.bytes, 5, 1000));
    // And a header too small to hold its own sizes.
    Writer tiny;
    // A header size of 4 is smaller than the 8 bytes that the two size fields take.
    tiny.u32(0).u32(4).ordinal(5).ordinal(1000);
    EXPECT_FALSE(strellan::FindResource(tiny.bytes, 5, 1000));
}

TEST(ResFile, EmptyAndCutFilesFindNothing)
{
    Writer res = NewRes();
    AddEntry(res, 5, 1000, Data({1, 2, 3, 4}));
    EXPECT_FALSE(strellan::FindResource({}, 5, 1000));
    // The file's last 4 bytes are the data, so each prefix cuts into the data or stops before it;
    // a result may only be the whole 4 bytes.
    for (std::size_t n = 0; n < res.bytes.size(); ++n) {
        std::optional<Bytes> b = strellan::FindResource(Bytes(res.bytes).first(n), 5, 1000);
        if (b) {
            EXPECT_EQ(b->size(), 4u) << n; // whole, or not at all
        }
    }
}

// A DLGTEMPLATEEX with the given title and items.
struct Item {
    std::uint32_t style;
    // Signed values are written as their 16-bit two's complement, so -3 goes out as 0xFFFD and
    // must read back as -3.
    std::int16_t x, y, cx, cy;
    std::int32_t id;
    std::vector<std::uint8_t> className; // as written: ordinal or string
    std::u16string text;
    std::vector<std::uint8_t> creationData;
};

std::vector<std::uint8_t> Ordinal(std::uint16_t id)
{
    return Writer().ordinal(id).bytes;
}

std::vector<std::uint8_t> String(const std::u16string& s)
{
    return Writer().utf16(s).bytes;
}

std::vector<std::uint8_t> Template(const std::u16string& title, const std::vector<Item>& items,
                                   bool font = true)
{
    Writer t;
    // Version 1, signature 0xFFFF, help ID 7, no extended style, then the style; the font form has
    // the 0x40 bit (DS_SETFONT) that the other lacks.
    t.u16(1).u16(0xFFFF).u32(7).u32(0).u32(font ? 0x80C800CC : 0x80C80084);
    // Item count, then x 0, y 0, width 174 and height 54.
    t.u16(static_cast<std::uint16_t>(items.size())).u16(0).u16(0).u16(174).u16(54);
    t.u16(0).u16(0).utf16(title); // no menu, the dialog class
    if (font)
        t.u16(8).u16(400).u8(0).u8(1).utf16(u"MS Shell Dlg");
    for (const Item& i : items) {
        // Each item starts on a 4-byte boundary, counted from the start of the template.
        t.align4();
        t.u32(0).u32(0).u32(i.style);
        t.u16(static_cast<std::uint16_t>(i.x)).u16(static_cast<std::uint16_t>(i.y));
        t.u16(static_cast<std::uint16_t>(i.cx)).u16(static_cast<std::uint16_t>(i.cy));
        t.u32(static_cast<std::uint32_t>(i.id)).raw(i.className).utf16(i.text);
        // A count of creation-data bytes followed by those bytes, which a parser has to skip to
        // reach the next item.
        t.u16(static_cast<std::uint16_t>(i.creationData.size())).raw(i.creationData);
    }
    return t.bytes;
}

TEST(DialogTemplate, ReadsTheHeaderFontAndItems)
{
    // Ordinal 0x80 is expected to read as Button and 0x82 as Static; 0x99 has no predefined class.
    std::vector<std::uint8_t> bytes =
        Template(u"Tuner", {{0x50010000, 7, 33, 32, 14, 1002, Ordinal(0x80), u"Play", {}},
                            {0x50020000, -3, 7, 8, 8, -1, Ordinal(0x82), u"F#", {}},
                            {0x50000009, 7, 21, 11, 8, 1015, String(u"BUTTON"), u"", {0xAB, 0xCD}},
                            {0x50000000, 1, 2, 3, 4, 7, String(u"MyClass"), u"x", {}},
                            {0x50000000, 1, 2, 3, 4, 8, Ordinal(0x99), u"y", {}}});
    std::optional<strellan::DialogTemplate> t = strellan::ParseDialogTemplate(bytes);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->style, 0x80C800CCu);
    EXPECT_EQ(t->title, "Tuner");
    EXPECT_EQ(t->typeface, "MS Shell Dlg");
    EXPECT_EQ(t->pointSize, 8);
    ASSERT_EQ(t->items.size(), 5u);
    EXPECT_EQ(t->items[0].className, "Button");
    EXPECT_EQ(t->items[0].text, "Play");
    EXPECT_EQ(t->items[0].id, 1002);
    EXPECT_EQ(t->items[1].className, "Static");
    EXPECT_EQ(t->items[1].x, -3);
    EXPECT_EQ(t->items[1].id, -1);
    // A predefined class by name, in any case, reads as the ordinal would;
    // its creation data is read past.
    EXPECT_EQ(t->items[2].className, "Button");
    EXPECT_EQ(t->items[3].className, "MyClass");
    // 0x99 is 153, so an unknown ordinal class comes out as "#" followed by its decimal value.
    EXPECT_EQ(t->items[4].className, "#153");
}

TEST(DialogTemplate, WithoutDsSetFontThereIsNoFontBlock)
{
    // Without the font block the item must still be found, so the parser may only skip font bytes
    // when the style asks for them.
    std::optional<strellan::DialogTemplate> t = strellan::ParseDialogTemplate(
        Template(u"T", {{0x50000000, 0, 0, 1, 1, 5, Ordinal(0x80), u"A", {}}}, false));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->typeface, "");
    ASSERT_EQ(t->items.size(), 1u);
    EXPECT_EQ(t->items[0].text, "A");
}

TEST(DialogTemplate, TextIsReadAsAsciiAndAnyOtherCharacterAsAReplacement)
{
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    // Each non-ASCII UTF-16 unit becomes U+FFFD, which is EF BF BD in UTF-8, so a surrogate pair
    // yields two of them.
    const Case cases[] = {
        {u"Play", "Play"},
        {u"F#", "F#"},
        {u"F\u266F", "F\xEF\xBF\xBD"},                 // a sharp sign
        {u"\U0001F3B8!", "\xEF\xBF\xBD\xEF\xBF\xBD!"}, // a surrogate pair: two units
        {u"", ""},
    };
    for (const Case& c : cases) {
        std::optional<strellan::DialogTemplate> t = strellan::ParseDialogTemplate(
            Template(c.utf16, {{0x50000000, 0, 0, 1, 1, 5, Ordinal(0x82), c.utf16, {}}}));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->title, c.utf8);
        ASSERT_EQ(t->items.size(), 1u);
        EXPECT_EQ(t->items[0].text, c.utf8);
    }
}

TEST(DialogTemplate, ForeignOrCutBytesAreRefused)
{
    std::vector<std::uint8_t> whole =
        Template(u"Tuner", {{0x50010000, 7, 33, 32, 14, 1002, Ordinal(0x80), u"Play", {1, 2}}});
    ASSERT_TRUE(strellan::ParseDialogTemplate(whole));
    // Every prefix, including the empty one, has to be refused rather than parsed in part.
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(strellan::ParseDialogTemplate(Bytes(whole).first(n))) << n;

    // The old DLGTEMPLATE form, without the signature.
    std::vector<std::uint8_t> old = whole;
    // Bytes 2 and 3 hold the 0xFFFF signature; zeroing them makes the bytes look like the older
    // header.
    old[2] = 0;
    old[3] = 0;
    EXPECT_FALSE(strellan::ParseDialogTemplate(old));
}

// A 32-bit icon image: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask.
std::vector<std::uint8_t> IconImageBytes(int w, int h, std::uint16_t bits = 32,
                                         std::uint32_t compression = 0)
{
    Writer b;
    // The header size is 40 and the height is doubled because an icon's height counts the colour
    // image and its AND mask together.
    b.u32(40).u32(static_cast<std::uint32_t>(w)).u32(static_cast<std::uint32_t>(2 * h));
    // One plane, the bit count and the compression, then five zero fields.
    b.u16(1).u16(bits).u32(compression).u32(0).u32(0).u32(0).u32(0).u32(0);
    // Rows are written bottom-up, so for a height of 2 the first row written carries green 1.
    for (int row = h - 1; row >= 0; --row)
        for (int x = 0; x < w; ++x) // blue = x, green = row from the top, red = w, alpha
            b.u8(static_cast<std::uint8_t>(x))
                .u8(static_cast<std::uint8_t>(row))
                .u8(static_cast<std::uint8_t>(w))
                .u8(static_cast<std::uint8_t>(0x80 + x));
    // An all-zero AND mask of one 4-byte row per image row.
    for (int row = 0; row < h; ++row)
        b.u32(0);
    return b.bytes;
}

TEST(Icon, PixelsComeOutTopRowFirstAsArgb)
{
    std::optional<strellan::IconImage> icon = strellan::DecodeIconImage(IconImageBytes(3, 2));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 3);
    EXPECT_EQ(icon->height, 2);
    ASSERT_EQ(icon->argb.size(), 6u);
    // Alpha 0x80 + x, red the width 3, green the row 0 and blue x 0 pack to 0x80030000.
    EXPECT_EQ(icon->argb[0], 0x80030000u); // top row, x 0
    EXPECT_EQ(icon->argb[2], 0x82030002u);
    // The same pixel one row down differs only in green, which is now 1.
    EXPECT_EQ(icon->argb[3], 0x80030100u); // second row
    EXPECT_EQ(icon->argb[5], 0x82030102u);
}

TEST(Icon, OnlyWholeUncompressed32BitImagesAreRead)
{
    EXPECT_FALSE(strellan::DecodeIconImage(IconImageBytes(4, 4, 8)));
    EXPECT_FALSE(strellan::DecodeIconImage(IconImageBytes(4, 4, 32, 3 /* BI_BITFIELDS */)));
    EXPECT_FALSE(strellan::DecodeIconImage(IconImageBytes(0, 4)));
    EXPECT_FALSE(strellan::DecodeIconImage(IconImageBytes(300, 1)));
    std::vector<std::uint8_t> image = IconImageBytes(4, 4);
    // The 40-byte header plus 4 × 4 pixels of 4 bytes is 104; the mask may be cut off, but no
    // pixel may be.
    const std::size_t pixelsEnd = 40 + 4 * 4 * 4;
    EXPECT_TRUE(strellan::DecodeIconImage(Bytes(image).first(pixelsEnd)));
    for (std::size_t n = 0; n < pixelsEnd; ++n)
        EXPECT_FALSE(strellan::DecodeIconImage(Bytes(image).first(n))) << n;
}

// An icon group naming images of the given sizes, IDs from 1 up.
Writer IconRes(const std::vector<int>& sizes)
{
    Writer group;
    group.u16(0).u16(1).u16(static_cast<std::uint16_t>(sizes.size()));
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The size 256 is stored as 0 because one byte cannot hold it.
        const auto stored = static_cast<std::uint8_t>(sizes[i] == 256 ? 0 : sizes[i]);
        // Width, height, colour count, reserved byte, one plane, 32 bits, a byte count of 0, then
        // the image ID.
        group.u8(stored).u8(stored).u8(0).u8(0).u16(1).u16(32).u32(0);
        group.u16(static_cast<std::uint16_t>(i + 1));
    }
    Writer res = NewRes();
    for (std::size_t i = 0; i < sizes.size(); ++i)
        AddEntry(res, 3, static_cast<std::uint16_t>(i + 1),
                 IconImageBytes(std::min(sizes[i], 64), std::min(sizes[i], 64)));
    AddEntry(res, 14, 132, group.bytes);
    return res;
}

TEST(Icon, TheGroupsFirstImageIsLoaded)
{
    // 48 is listed first, so the 48-pixel image has to load even though 16 is the smaller one.
    Writer res = IconRes({48, 16});
    std::optional<strellan::IconImage> icon = strellan::LoadIconFromRes(res.bytes, 132);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 48);
    EXPECT_FALSE(strellan::LoadIconFromRes(res.bytes, 133));
}

TEST(Icon, AGroupThatNamesAMissingImageLoadsNothing)
{
    Writer group;
    // The single entry names image ID 9, and no type 3 entry has that ID.
    group.u16(0).u16(1).u16(1).u8(32).u8(32).u8(0).u8(0).u16(1).u16(32).u32(0).u16(9);
    Writer res = NewRes();
    AddEntry(res, 14, 132, group.bytes);
    EXPECT_FALSE(strellan::LoadIconFromRes(res.bytes, 132));
    // A cursor group (type 2) is no icon.
    Writer cursor;
    // Reserved 0, type 2 and a count of 0.
    cursor.u16(0).u16(2).u16(0);
    Writer res2 = NewRes();
    AddEntry(res2, 14, 132, cursor.bytes);
    EXPECT_FALSE(strellan::LoadIconFromRes(res2.bytes, 132));
}

} // namespace
