#include "io/durable_file.hpp"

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

}  // namespace
}  // namespace pgg
