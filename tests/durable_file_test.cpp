#include "io/durable_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pgg {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::ThrowsWithMessage;
using testing::WriteFile;

// Text reaches the file only when flushed; a file dropped unflushed loses just that text.
TEST(DurableFile, AppendFileWritesOnlyFlushedText) {
    ScratchDir dir;
    const auto path = dir / "rows.csv";
    WriteFile(path, "old\n");
    {
        AppendFile keep(path, false, Durability::Unsynced);
        keep.Append("a\n");
        keep.Flush();
        keep.Append("lost\n");
    }
    EXPECT_EQ(ReadFile(path), "old\na\n");
    {
        AppendFile fresh(path, true, Durability::Synced);
        fresh.Append("b\n");
        fresh.Sync();
        AppendFile moved = std::move(fresh);
        moved.Append("c\n");
        moved.Flush();
    }
    EXPECT_EQ(ReadFile(path), "b\nc\n");
    EXPECT_THAT([&] { AppendFile nowhere(dir / "missing" / "x.csv", true, Durability::Unsynced); },
                ThrowsWithMessage<OutputError>("cannot open " + (dir / "missing" / "x.csv").string() +
                                               ": No such file or directory"));
}

TEST(DurableFile, AtomicReplaceLeavesNoTemporary) {
    ScratchDir dir;
    WriteFileAtomically(dir / "run.json", "{}\n", Durability::Synced);
    WriteFileAtomically(dir / "run.json", "{\"a\": 1}\n", Durability::Unsynced);
    EXPECT_EQ(ReadFile(dir / "run.json"), "{\"a\": 1}\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "run.json.tmp"));
    // A replace that fails (here the rename, onto a directory) leaves the
    // target as it was and no temporary file.
    std::filesystem::create_directories(dir / "taken" / "inside");
    EXPECT_THROW(WriteFileAtomically(dir / "taken", "x", Durability::Unsynced), OutputError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir / "taken.tmp"));
}

// Nothing is written through a link: a link at the temporary's name is
// replaced, not followed, and one at the final name is replaced by the
// rename; an append-only file refuses a link.
TEST(DurableFile, NoWriteGoesThroughALink) {
    ScratchDir dir, elsewhere;
    WriteFile(elsewhere / "target", "keep\n");
    std::filesystem::create_symlink(elsewhere / "target", dir / "run.json.tmp");
    WriteFileAtomically(dir / "run.json", "{}\n", Durability::Unsynced);
    EXPECT_EQ(ReadFile(dir / "run.json"), "{}\n");
    std::filesystem::create_symlink(elsewhere / "target", dir / "fc.json");
    WriteFileAtomically(dir / "fc.json", "[]\n", Durability::Unsynced);
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "fc.json"));
    std::filesystem::create_symlink(elsewhere / "target", dir / "rows.csv");
    EXPECT_THAT([&] { AppendFile rows(dir / "rows.csv", false, Durability::Unsynced); },
                ThrowsWithMessage<OutputError>("cannot open " + (dir / "rows.csv").string() +
                                               ": Too many levels of symbolic links"));
    EXPECT_EQ(ReadFile(elsewhere / "target"), "keep\n");
}

// A file read whole is read only as a regular file of bounded size, never
// through a link, and never waiting on a FIFO.
TEST(DurableFile, ReadRegularFileReadsOnlyRegularFiles) {
    ScratchDir dir;
    WriteFile(dir / "plain", "twelve bytes");
    EXPECT_EQ(ReadRegularFile(dir / "plain", 12), "twelve bytes");
    EXPECT_EQ(ReadRegularFile(dir / "none", 12), std::nullopt);
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(dir / "plain", dir / "link");
    struct Case {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        {"plain", (dir / "plain").string() + " is 12 bytes long, more than the 11 such a file can hold"},
        {"folder", (dir / "folder").string() + " is a directory, not a regular file"},
        {"fifo", (dir / "fifo").string() + " is not a regular file (a FIFO, a socket or a device)"},
        {"link", (dir / "link").string() + " is a symbolic link, not a regular file"},
    };
    for (const Case& c : cases)
        EXPECT_THAT([&] { ReadRegularFile(dir / c.name, 11); }, ThrowsWithMessage<NotARegularFile>(c.message));
}

}  // namespace
}  // namespace pgg
