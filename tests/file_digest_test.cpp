// The files' digest: CRC-64/XZ known answers, a digest resumed from a value
// is the digest of the whole, and a file's prefix read back.
#include "io/file_digest.hpp"

#include <gtest/gtest.h>

#include "io/durable_file.hpp"
#include "test_support.hpp"

namespace pgg {
namespace {

using testing::ScratchDir;
using testing::ThrowsWithMessage;
using testing::WriteFile;
using namespace std::string_literals;

std::uint64_t Of(std::string_view bytes) {
    Crc64 digest;
    digest.Add(bytes);
    return digest.Value();
}

// The check values of CRC-64/XZ, as xz and the CRC catalogues give them.
TEST(Crc64, KnownAnswers) {
    EXPECT_EQ(Crc64().Value(), 0u);
    EXPECT_EQ(Of(""), 0u);
    EXPECT_EQ(Of("123456789"), 0x995DC9BBDF1939FAull);
    EXPECT_EQ(Of("a"), 0x330284772E652B05ull);
}

// Going on from a recorded value is the digest of the whole text, at every cut.
TEST(Crc64, ResumedFromItsValueIsTheDigestOfTheWhole) {
    const std::string text = "ni,ln,prate\n4,8,5\n4,8,10\n\0tail"s;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        Crc64 head;
        head.Add(std::string_view(text).substr(0, cut));
        Crc64 rest = Crc64::Resume(head.Value());
        rest.Add(std::string_view(text).substr(cut));
        EXPECT_EQ(rest.Value(), Of(text)) << cut;
    }
}

TEST(Crc64, AFilesPrefixAndAnAppendFilesOwnDigest) {
    ScratchDir dir;
    const auto path = dir / "rows.csv";
    {
        AppendFile file(path, true, Durability::Unsynced);
        file.Append("a\nb\n");
        file.Flush();
        file.Append("unflushed\n");
        EXPECT_EQ(file.Digest().Value(), Of("a\nb\n"));
    }
    {
        AppendFile again(path, false, Durability::Unsynced, Crc64::Resume(Of("a\nb\n")));
        again.Append("c");
        again.Sync();
        EXPECT_EQ(again.Digest().Value(), Of("a\nb\nc"));
    }
    EXPECT_EQ(ReadPrefix(path, 5).crc64, Of("a\nb\nc"));
    EXPECT_EQ(ReadPrefix(path, 5).lines, 2u);
    EXPECT_EQ(ReadPrefix(path, 2).crc64, Of("a\n"));
    EXPECT_EQ(ReadPrefix(path, 0).crc64, 0u);
    EXPECT_THAT([&] { ReadPrefix(path, 6); },
                ThrowsWithMessage<OutputError>("cannot read " + path.string() + ": it is shorter than expected"));
}

}  // namespace
}  // namespace pgg
