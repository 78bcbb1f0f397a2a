// The two console texts with Chinese words, in the byte encoding the
// console expects: GBK on a GBK/GB2312/GB18030/CP936 locale, UTF-8 otherwise.
#pragma once

#include <string>
#include <string_view>

namespace pgg {

struct ConsoleTexts {
    std::string prompt = "Input (学习邻居)LN=";
    std::string fcLabel = "**** （合作者比例） Fc=";
};

// Texts for a locale character set name (case-insensitive): converted to GBK
// with iconv for the Chinese code sets, UTF-8 for any other name.
ConsoleTexts TextsForCodeset(std::string_view codeset);

// The character set of the environment's locale, as setlocale(LC_ALL, "")
// and nl_langinfo(CODESET) see it; the process locale is restored afterwards.
std::string EnvironmentCodeset();

}  // namespace pgg
