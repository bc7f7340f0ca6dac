// hx700-media lists a folder as the USB menu shows it.

#include "tests/project/server/media_test_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

namespace {

// Joins standard error to the output, so that the error messages can be checked too. The exit
// status is dropped: callers judge by the text alone.
std::string RunTool(const std::string& args)
{
    std::string command = test::build_path("tools/hx700-media") + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(MediaTool, ListsAsTheMenuShows)
{
    test::TempRoot root;
    // The length 5 is given because the text begins with a zero byte, the ID3 encoding mark, which
    // would otherwise end the string at once.
    test::PutFile(root, "media/sda1/b.mp3",
        test::Id3Tag(3, test::Id3Frame(3, "TIT2", std::string("\0Tune", 5))) + test::SilentMp3(1));
    test::PutFile(root, "media/sda1/.hidden.mp3", "x");
    test::PutFile(root, "media/sda1/README", "x");
    // With its extension this name has 214 characters; it is the entry listed as INVALID without a
    // name.
    test::PutFile(root, "media/sda1/" + std::string(210, 'l') + ".mp3", "x");
    root.mkdir("media/sda1/Sub");
    std::string out = RunTool("--root " + root.path() + " /media/sda1");
    // The hidden file and README are not counted, and the folder precedes the files.
    EXPECT_EQ(out,
        "/media/sda1: 3 entries\n"
        "  0  FOLDER  valid   Sub\n"
        "  1  mp3     valid   b.mp3  [title \"Tune\" artist \"\" album \"\"]\n"
        "  2          INVALID \n");
    EXPECT_NE(RunTool("--root " + root.path() + " /media/sdb1").find("no shown entry sdb1"), std::string::npos);
    EXPECT_NE(RunTool("--root " + root.path() + " /etc").find("not below /media"), std::string::npos);
}

} // namespace
