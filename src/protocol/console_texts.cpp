#include "protocol/console_texts.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <stdexcept>

namespace pgg {

namespace {

bool IsChineseCodeset(std::string_view codeset) {
    std::string upper(codeset);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    return upper == "GBK" || upper == "GB2312" || upper == "GB18030" || upper == "CP936";
}

std::string ToGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert UTF-8 to GBK");
    std::string out(utf8.size() * 2, '\0');
    char* inPtr = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed on a console text");
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

ConsoleTexts TextsForCodeset(std::string_view codeset) {
    ConsoleTexts texts;
    if (IsChineseCodeset(codeset)) {
        texts.prompt = ToGbk(texts.prompt);
        texts.fcLabel = ToGbk(texts.fcLabel);
    }
    return texts;
}

std::string EnvironmentCodeset() {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    std::string codeset;
    if (std::setlocale(LC_ALL, "") != nullptr) codeset = nl_langinfo(CODESET);
    std::setlocale(LC_ALL, saved.c_str());
    return codeset;
}

}  // namespace pgg
