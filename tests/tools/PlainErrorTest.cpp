// The plain words for a status come from one table, which the README's
// status table must say the same as.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "CAXException.h"
#include "PlainError.h"
#include "PlatformStatus.h"
#include "ProcessRunner.h"
#include "WholeFile.h"

namespace {

// Status as an error line shows it ('nofi', -50) -> meaning, from the
// README's "Status codes" table.
std::map<std::string, std::string> ReadmeStatusTable()
{
    const std::string readme = ReadWholeFile(std::string(SOURCE_DIR) + "/README.md");
    const size_t start = readme.find("\n## Status codes\n");
    const size_t end = readme.find("\n## ", start + 1);
    const std::string section = readme.substr(start, end - start);
    std::map<std::string, std::string> table;
    const std::regex row("\n\\| (-?[0-9]+|'[^']{4}') \\| ([^|\n]+) \\|");
    for (std::sregex_iterator match(section.begin(), section.end(), row), last; match != last; ++match)
        table[(*match)[1]] = (*match)[2];
    return table;
}

TEST(StatusMeanings, SayWhatTheReadmeSays)
{
    const std::map<std::string, std::string> readme = ReadmeStatusTable();
    ASSERT_FALSE(readme.empty());
    std::map<std::string, std::string> table;
    for (const PlatformStatusMeaning& entry : kPlatformStatusMeanings) {
        char shown[CAXException::kFormatErrorBufferSize];
        table[CAXException::FormatError(shown, entry.status)] = entry.meaning;
    }
    EXPECT_EQ(table, readme);
}

// Every status the platform declares has its meaning in the table.
TEST(StatusMeanings, CoverEveryDeclaredStatus)
{
    const std::string header = ReadWholeFile(std::string(SOURCE_DIR) + "/platform/include/PlatformStatus.h");
    const std::regex declared("MakeFourCC\\(\"(.{4})\"\\)");
    std::set<std::string> codes;
    for (std::sregex_iterator match(header.begin(), header.end(), declared), last; match != last; ++match)
        codes.insert((*match)[1]);
    ASSERT_GT(codes.size(), 20u);
    for (const std::string& code : codes) {
        const OSStatus status = OSStatus(UInt32(UInt8(code[0])) << 24 | UInt32(UInt8(code[1])) << 16 |
                                         UInt32(UInt8(code[2])) << 8 | UInt32(UInt8(code[3])));
        EXPECT_NE(PlainStatusMeaning(status), nullptr) << code;
    }
    EXPECT_NE(PlainStatusMeaning(kPlatformParamErr), nullptr);
    EXPECT_EQ(PlainStatusMeaning(kPlatformNoErr), nullptr);
    EXPECT_EQ(PlainStatusMeaning(1), nullptr);
}

}  // namespace
