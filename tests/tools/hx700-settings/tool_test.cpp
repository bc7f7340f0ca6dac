// The hx700-settings program itself: arguments, exit status, output.
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

// status is the exit status, or -1 when the program could not be started or was ended by a signal.
struct ToolRun {
    int status;
    std::string output;
};

ToolRun run(const std::string& args)
{
    std::string command = test::build_path("tools/hx700-settings") + " " + args + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ToolRun r { -1, "" };
    if (!p)
        return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    // pclose() returns a wait status, which has to be taken apart to get the exit status.
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(SettingsTool, DumpsAFileAndRefusesBadArguments)
{
    test::TempRoot root;
    std::string file = root.at("store.data");
    // Two records of 12 bytes. The first stays zero and is counted but not printed; the second has
    // its id at offset 12, its length at 16 and its data from 20 on.
    std::string image(24, '\0');
    image[12] = 1;
    image[16] = 4;
    image[20] = 0x05;
    image[21] = 0x37;
    image[22] = 0x24;
    image[23] = static_cast<char>(0xE0);
    test::write_file(file, image);

    ToolRun ok = run("dump " + file);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.output, "id 1 len 4 data 05 37 24 E0 int 87500000\n2 records, 1 used, 0 unreadable\n");

    ToolRun missing = run("dump " + root.at("none"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("No such file or directory"), std::string::npos) << missing.output;

    // Files the store would refuse, or whose records are unreadable, fail the
    // dump, saying why; /dev/zero is not read without end.
    const std::string corrupt = std::string(12, '\x07') + std::string(12, '\x07');
    // Eleven bytes are one short of a record, and 171 records are one more than a store may have.
    // In the corrupt file the ids do not match the positions 0 and 1.
    struct Case {
        std::string path;
        std::string contents; // written to path unless it is a device
        std::string said;
    } cases[] = {
        { root.at("empty"), "", "not a loadable store" },
        { root.at("eleven"), std::string(11, '\0'), "not a loadable store" },
        { root.at("too_many"), std::string(171 * 12, '\0'), "171 records: more than any store holds" },
        { root.at("corrupt"), corrupt, "unreadable records: 0 1\n" },
        { "/dev/zero", "", "not a regular file; the store refuses it" },
    };
    for (const Case& c : cases) {
        // The device is only read; the other paths are created in the root first.
        if (c.path != "/dev/zero")
            test::write_file(c.path, c.contents);
        ToolRun r = run("dump " + c.path);
        EXPECT_EQ(r.status, 1) << c.path << ": " << r.output;
        EXPECT_NE(r.output.find(c.said), std::string::npos) << c.path << ": " << r.output;
    }

    // A wrong command gives status 2 with the usage text, which sets it apart from the 1 of a file
    // that cannot be dumped.
    ToolRun bad = run("show " + file);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("usage: hx700-settings dump FILE"), std::string::npos);
}

} // namespace
