#include "report/plot_launcher.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"

namespace pgg {
namespace {

namespace fs = std::filesystem;

fs::path WriteScript(const fs::path& dir, const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

fs::path WriteFcCsv(const fs::path& dir) {
    const fs::path path = dir / "fc.csv";
    std::ofstream(path) << "ni,ln,prate,realisations,mean_cnum,sd_cnum,fc\n"
                           "4,8,5,5,9006,58.2,0.5003333333333333\n4,8,10,5,18490,155.1,0.5136111111111111\n";
    return path;
}

TEST(DrawFcPlot, DrawsTheSweepsFigure) {
    if (!PGG_HAVE_MATPLOTLIB) GTEST_SKIP() << "python3-matplotlib is not installed";
    testing::ScratchDir dir;
    std::ostringstream err;
    const fs::path png = dir.path() / "with space's.png";  // taken literally: no shell
    EXPECT_TRUE(DrawFcPlot(PGG_PLOT_SCRIPT, WriteFcCsv(dir.path()), png, err)) << err.str();
    EXPECT_GT(fs::file_size(png), 1000u);
    EXPECT_EQ(err.str(), "");
}

// Whatever goes wrong, the sweep's results stand: a warning says why and how to mend it.
TEST(DrawFcPlot, FailuresExplainThemselves) {
    // The install hint only where python3 (and so matplotlib) is what is missing.
    struct Case { const char* what; std::string script; const char* says; bool hint = false; };
    testing::ScratchDir dir;
    const Case cases[] = {
        {"no script", (dir.path() / "absent").string(), "No such file"},
        {"no interpreter", WriteScript(dir.path(), "nopython", "#!/nonexistent/python3\n").string(),
         "sudo apt-get install python3 python3-matplotlib", true},
        {"script fails", WriteScript(dir.path(), "fails", "#!/bin/sh\nexit 2\n").string(), "failed with status 2"},
    };
    for (const Case& c : cases) {
        std::ostringstream err;
        EXPECT_FALSE(DrawFcPlot(c.script, WriteFcCsv(dir.path()), dir.path() / "fc.png", err)) << c.what;
        EXPECT_NE(err.str().find(c.says), std::string::npos) << c.what << ": " << err.str();
        EXPECT_NE(err.str().find("results are complete"), std::string::npos) << c.what;
        EXPECT_EQ(err.str().find("apt-get") != std::string::npos, c.hint) << c.what << ": " << err.str();
        EXPECT_FALSE(fs::exists(dir.path() / "fc.png")) << c.what;
    }
}

}  // namespace
}  // namespace pgg
