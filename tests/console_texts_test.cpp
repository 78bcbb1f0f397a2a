#include "protocol/console_texts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pgg {
namespace {

std::string Bytes(std::initializer_list<unsigned char> bytes) { return {bytes.begin(), bytes.end()}; }

TEST(ConsoleTexts, GbkForChineseCodesetsUtf8Otherwise) {
    const std::string gbkPrompt = "Input (" + Bytes({0xd1, 0xa7, 0xcf, 0xb0, 0xc1, 0xda, 0xbe, 0xd3}) + ")LN=";
    const std::string gbkLabel =
        "**** " + Bytes({0xa3, 0xa8, 0xba, 0xcf, 0xd7, 0xf7, 0xd5, 0xdf, 0xb1, 0xc8, 0xc0, 0xfd, 0xa3, 0xa9}) + " Fc=";
    for (const char* codeset : {"GBK", "gb2312", "GB18030", "CP936"}) {
        const ConsoleTexts texts = TextsForCodeset(codeset);
        EXPECT_EQ(texts.prompt, gbkPrompt) << codeset;
        EXPECT_EQ(texts.fcLabel, gbkLabel) << codeset;
    }
    for (const char* codeset : {"UTF-8", "ANSI_X3.4-1968", ""}) {
        const ConsoleTexts texts = TextsForCodeset(codeset);
        EXPECT_EQ(texts.prompt, "Input (\u5b66\u4e60\u90bb\u5c45)LN=") << codeset;
        EXPECT_EQ(texts.fcLabel, "**** \uff08\u5408\u4f5c\u8005\u6bd4\u4f8b\uff09 Fc=") << codeset;
    }
}

TEST(ConsoleTexts, EnvironmentCodesetFollowsLcAll) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(EnvironmentCodeset(), "UTF-8");
    ::setenv("LC_ALL", "C", 1);
    EXPECT_EQ(EnvironmentCodeset(), "ANSI_X3.4-1968");
    ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace pgg
