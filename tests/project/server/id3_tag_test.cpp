// The ID3 reader: each tag version, the text encodings as the remote shows
// them (ISO 8859-1, a blank above U+00FF), and tags that lie about sizes.

#include "project/server/id3_tag.h"
#include "tests/project/server/media_test_util.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using test::Id3Frame;
using test::Id3Tag;

// A text frame's data: the encoding byte and the bytes.
std::string Text(int encoding, const std::string& bytes)
{
    return std::string(1, static_cast<char>(encoding)) + bytes;
}

// The text starts with the FF FE mark and each unit goes out low byte first, so U+4E2D becomes 2D
// 4E. A character above U+FFFF is already two units in the u16string and takes four bytes.
std::string Utf16Le(const std::u16string& s)
{
    std::string out = "\xFF\xFE";
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::string Utf16Be(const std::u16string& s, bool bom)
{
    // Without the mark the bytes don't tell their own order, so such text only makes sense under
    // encoding byte 2.
    std::string out = bom ? "\xFE\xFF" : "";
    for (char16_t c : s) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// The expected texts are bytes as the remote shows them, one per character, whatever encoding the
// file uses. A true found means that a tag was recognised, not that it held text: the header-only
// case expects true and three empty strings.
struct TagCase {
    const char* what;
    std::string file;
    bool found;
    std::string title, artist, album;
};

std::vector<TagCase> Cases()
{
    std::string mp3 = test::SilentMp3(3);
    // As a plain size 70000 is 00 01 11 70, as a sync-safe one 00 04 22 70. Reading the second as
    // plain gives 270960, far past the tag; reading the first as sync-safe gives 18672, inside the
    // picture. Either mistake loses the frames behind it.
    std::string big_picture(70000, '\x5A'); // its size needs all four bytes
    std::string long_text(1000, 'x');
    std::vector<TagCase> c;
    c.push_back({"v2.3 latin-1",
        Id3Tag(3, Id3Frame(3, "TIT2", Text(0, "Song")) + Id3Frame(3, "TPE1", Text(0, "Band\xE9"))
                + Id3Frame(3, "TALB", Text(0, "Disc")),
            20)
            + mp3,
        true, "Song", "Band\xE9", "Disc"});
    // C3 A9 becomes the single byte E9, and the three bytes of the euro sign become one blank. No
    // album frame is present, so that text must come out empty.
    c.push_back({"v2.4 big picture first, sync-safe sizes",
        Id3Tag(4, Id3Frame(4, "APIC", big_picture) + Id3Frame(4, "TIT2", Text(3, "Caf\xC3\xA9"))
                + Id3Frame(4, "TPE1", Text(3, "\xE2\x82\xAC-man")))
            + mp3,
        true, "Caf\xE9", " -man", ""});
    c.push_back({"v2.3 big picture first, plain sizes",
        Id3Tag(3, Id3Frame(3, "APIC", big_picture) + Id3Frame(3, "TALB", Text(0, "After"))) + mp3, true, "",
        "", "After"});
    c.push_back({"v2.2 three-byte frames",
        Id3Tag(2, Id3Frame(2, "TT2", Text(0, "Old")) + Id3Frame(2, "TP1", Text(0, "Timer"))
                + Id3Frame(2, "TAL", Text(0, "LP")))
            + mp3,
        true, "Old", "Timer", "LP"});
    // The Z behind the blanked character shows that decoding goes on in step after it.
    c.push_back({"UTF-16 little-endian above U+00FF",
        Id3Tag(3, Id3Frame(3, "TIT2", Text(1, Utf16Le(u"A\u00e9\u4e2dZ")))) + mp3, true, "A\xE9 Z", "", ""});
    // U+1F600 is the two units D83D DE00. Blanking each unit by itself would give two blanks
    // between x and y.
    c.push_back({"UTF-16 big-endian with mark, a surrogate pair is one blank",
        Id3Tag(3, Id3Frame(3, "TIT2", Text(1, Utf16Be(u"x\U0001F600y", true)))) + mp3, true, "x y", "", ""});
    c.push_back({"UTF-16 big-endian without mark (encoding 2)",
        Id3Tag(4, Id3Frame(4, "TPE1", Text(2, Utf16Be(u"\u00c5s", false)))) + mp3, true, "", "\xC5s", ""});
    c.push_back({"a 1,000-byte text is cut to 127",
        Id3Tag(3, Id3Frame(3, "TIT2", Text(0, long_text))) + mp3, true, std::string(127, 'x'), "", ""});
    c.push_back({"v1 at the end", mp3 + test::Id3v1("One", "Two", "Three"), true, "One", "Two", "Three"});
    // A full field has no terminator, so the reader must stop at 30 bytes or the title would run
    // on into the artist.
    c.push_back({"v1 fields of 30 bytes without NUL",
        mp3 + test::Id3v1(std::string(30, 't'), std::string(30, 'a'), "b"), true, std::string(30, 't'),
        std::string(30, 'a'), "b"});
    c.push_back({"no tag", mp3, false, "", "", ""});
    c.push_back({"empty file", "", false, "", "", ""});
    // Truncations and lies: never read past the data, keep what was whole.
    std::string whole = Id3Tag(3, Id3Frame(3, "TIT2", Text(0, "Kept")) + Id3Frame(3, "TALB", Text(0, "Cut")));
    // The last frame's data is the encoding byte and "Cut". Two bytes less leave "C", and the
    // album must be empty rather than that remainder.
    c.push_back({"tag cut inside the second frame", whole.substr(0, whole.size() - 2), true, "Kept", "", ""});
    c.push_back({"header only", whole.substr(0, 10), true, "", "", ""});
    // The frame is put together by hand because its size must not match its data. Adding a
    // position to 0x7FFFFFF0 can overflow a signed 32-bit sum, so a bounds check written that way
    // could let it through.
    c.push_back({"frame size beyond the tag",
        Id3Tag(3, Id3Frame(3, "TIT2", Text(0, "A")) + "TALB" + test::Be(0x7FFFFFF0, 4) + std::string(2, '\0') + "zz"),
        true, "A", "", ""});
    // The length 10 is given because the literal contains NUL bytes and would otherwise end at the
    // first. Sync-safe bytes stay below 0x80, so the header is refused and the v1 tag at the end
    // supplies the title.
    c.push_back({"size bytes with the top bit set are no v2 tag",
        std::string("ID3\x03\x00\x00\x80\x00\x00\x10", 10) + mp3 + test::Id3v1("v1", "", ""), true, "v1", "",
        ""});
    // An empty frame has no encoding byte to read, and taking one off its length would go below
    // zero. The album shows that the walk continues past both frames.
    c.push_back({"zero-length and encoding-only frames",
        Id3Tag(3, Id3Frame(3, "TIT2", "") + Id3Frame(3, "TPE1", Text(1, "")) + Id3Frame(3, "TALB", Text(0, "ok"))),
        true, "", "", "ok"});
    // C3 announces a second byte, but the frame ends there. What follows belongs to the next tag
    // and must not be used to complete the character.
    c.push_back({"broken UTF-8 becomes blanks",
        Id3Tag(4, Id3Frame(4, "TIT2", Text(3, "a\xC3"))) + Id3Tag(4, "") + mp3, true, "a ", "", ""});
    return c;
}

TEST(Id3Tag, ReadsEachVersionAndEncoding)
{
    for (const TagCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        id3_texts texts;
        // The filler makes a text that was left unwritten visible; even a file without a tag must
        // yield three empty strings.
        memset(&texts, 'q', sizeof texts);
        bool found = id3_read_tag_from_memory(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(), &texts);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(std::string(texts.title), c.title);
        EXPECT_EQ(std::string(texts.artist), c.artist);
        EXPECT_EQ(std::string(texts.album), c.album);
    }
}

TEST(Id3Tag, FileAndMemoryAgree)
{
    test::TempRoot root;
    for (const TagCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        test::write_file(root.at("f.mp3"), c.file);
        id3_texts texts;
        // This holds for the untagged and empty files too, where the memory reader returns false:
        // here the result tells whether the file could be read.
        ASSERT_TRUE(id3_read_tag_from_file(root.at("f.mp3").c_str(), &texts));
        EXPECT_EQ(std::string(texts.title), c.title);
        EXPECT_EQ(std::string(texts.album), c.album);
    }
    id3_texts texts;
    EXPECT_FALSE(id3_read_tag_from_file(root.at("missing.mp3").c_str(), &texts));
    EXPECT_STREQ(texts.title, "");
}

} // namespace

namespace {

// Tags written by mutagen, as people tag their music: mid3v2 (v2.4, UTF-8)
// and the library itself for v2.3 in UTF-16 and v2.4 in UTF-16BE, each with a
// character above U+00FF.
TEST(Id3Tag, ReadsMutagenFiles)
{
    if (system("mid3v2 --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mid3v2 (python3-mutagen) is not installed";
    test::TempRoot root;
    std::string file = root.at("tagged.mp3");
    auto library = [&](int encoding, int version) {
        return "/usr/bin/python3 -c 'import sys; from mutagen.id3 import ID3, TIT2, TPE1, TALB; t = ID3(); "
               "t.add(TIT2(encoding="
            + std::to_string(encoding) + ", text=\"Caf\\u00e9 \\u20ac\")); t.add(TPE1(encoding="
            + std::to_string(encoding) + ", text=\"Art\")); t.add(TALB(encoding=" + std::to_string(encoding)
            + ", text=\"Alb\")); t.save(sys.argv[1], v2_version=" + std::to_string(version) + ")' '" + file
            + "'";
    };
    std::string commands[] = {
        "mid3v2 -t 'Caf\xC3\xA9 \xE2\x82\xAC' -a Art -A Alb '" + file + "'",
        library(1, 3),
        library(2, 4),
        library(3, 4),
    };
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // Starting from an untagged file keeps one command's tag from satisfying the checks of the
        // next.
        test::write_file(file, test::SilentMp3(4));
        ASSERT_EQ(system((command + " >/dev/null 2>&1").c_str()), 0);
        id3_texts texts;
        ASSERT_TRUE(id3_read_tag_from_file(file.c_str(), &texts));
        // The first blank is the one in the title, the second stands for the euro sign.
        EXPECT_EQ(std::string(texts.title), "Caf\xE9  ");
        EXPECT_STREQ(texts.artist, "Art");
        EXPECT_STREQ(texts.album, "Alb");
    }
}

} // namespace
